#include <gtest/gtest.h>

#include "crash_report/dsn.hpp"
#include "crash_report/event.hpp"
#include "crash_report/scrub.hpp"

namespace velmora::crash_report {
namespace {

TEST(Dsn, ParsesTheServiceFormAndAddressesTheEnvelopeEndpoint) {
    struct Case {
        const char* text;
        const char* url;
    };
    const Case cases[] = {
        {"https://0123abcd@o1.ingest.example.io/4507",
         "https://o1.ingest.example.io/api/4507/envelope/"},
        {"http://key@127.0.0.1:8080/42", "http://127.0.0.1:8080/api/42/envelope/"},
        {"https://key:secret@host/prefix/7/", "https://host/prefix/api/7/envelope/"},
    };
    for (const auto& each : cases) {
        auto dsn = Dsn::parse(each.text);
        ASSERT_TRUE(dsn) << each.text;
        EXPECT_EQ(dsn->envelope_url(), each.url);
    }
    auto dsn = Dsn::parse("https://0123abcd@host/1");
    ASSERT_TRUE(dsn);
    EXPECT_EQ(dsn->auth_header("velmora/1.14.0"),
              "Sentry sentry_version=7, sentry_key=0123abcd, sentry_client=velmora/1.14.0");
}

TEST(Dsn, RefusesWhatIsNotADsn) {
    for (const char* text :
         {"nonsense", "", "https://host/1", "ftp://key@host/1", "https://key@host/",
          "https://key@host/abc", "https://@host/1", "https://key@/1", "https://key@host"}) {
        auto dsn = Dsn::parse(text);
        ASSERT_FALSE(dsn) << text;
        EXPECT_EQ(dsn.error(), "invalid value for DSN");
    }
}

TEST(Scrub, RemovesQueryStringsOfUrlsOnly) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"Failed to load song: https://cdn.example.com/a/b.mp3?Signature=abc&Expires=1 (timeout)",
         "Failed to load song: https://cdn.example.com/a/b.mp3 (timeout)"},
        {"url \"HTTP://h/x?token=1#frag\" done", "url \"HTTP://h/x\" done"},
        {"two http://a/?x=1 and https://b/c?y=2", "two http://a/ and https://b/c"},
        {"no url? keep=this", "no url? keep=this"},
        {"https://plain/path", "https://plain/path"},
        {"line1 https://x/y?z\nline2", "line1 https://x/y\nline2"},
        {"art https://user:pw@img.example/a.jpg?s=1 failed",
         "art https://img.example/a.jpg failed"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(strip_url_queries(each.in), each.out);
    }
}

TEST(Envelope, HeaderItemAndPayloadLines) {
    Event event;
    event.event_id = new_event_id();
    event.level = Level::Warning;
    event.message = "two\nlines";
    event.release = "Velmora@1.10.0";
    event.environment = "production";
    const auto envelope = make_envelope(event, "velmora", "1.14.0");
    const auto first = envelope.find('\n');
    const auto second = envelope.find('\n', first + 1);
    const auto header = nlohmann::json::parse(envelope.substr(0, first));
    const auto item = nlohmann::json::parse(envelope.substr(first + 1, second - first - 1));
    const auto payload = envelope.substr(second + 1, envelope.size() - second - 2);
    EXPECT_EQ(header["event_id"], event.event_id);
    EXPECT_EQ(item["type"], "event");
    EXPECT_EQ(item["length"], payload.size());
    EXPECT_EQ(nlohmann::json::parse(payload)["message"]["formatted"], "two\nlines");
    EXPECT_EQ(envelope.back(), '\n');
    EXPECT_EQ(event.event_id.size(), 32u);
    EXPECT_NE(new_event_id(), event.event_id);
}

}  // namespace
}  // namespace velmora::crash_report
