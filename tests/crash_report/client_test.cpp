/*
 * Drives the crash report client against a CrashEndpoint that records what it receives, and checks
 * what is sent, what is stripped and when reporting stops. The client is shared by the whole
 * process: init installs it, and capture_message, set_user and flush reach it without a handle.
 * Sending happens in the background, so a test waits on the endpoint or releases the guard before
 * it reads what arrived. Endpoints are declared before their guards, so that at the end of a scope
 * the guard goes first and can still deliver.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>
#include <vector>

#include "crash_report/crash_report.hpp"
#include "runtime/task.hpp"
#include "runtime/thread.hpp"
#include "support/crash_endpoint.hpp"

namespace velmora::crash_report {
namespace {

using namespace std::chrono_literals;
using velmora::testing::CrashEndpoint;

// The release is just a text that events must echo; it is independent of the client version in the
// auth header. The long shutdown timeout leaves room to deliver pending reports when a guard is
// released.
ClientOptions options_for(const CrashEndpoint& endpoint) {
    ClientOptions options;
    options.dsn = endpoint.dsn();
    options.release = "Velmora@1.10.0";
    options.environment = "production";
    options.shutdown_timeout = 5s;
    return options;
}

// Uses EXPECT because the fatal ASSERT macros need a function that returns void. The caller must
// hold on to the returned guard, since releasing it stops reporting.
Guard start(const CrashEndpoint& endpoint) {
    auto guard = init(options_for(endpoint));
    EXPECT_TRUE(guard) << guard.error();
    EXPECT_TRUE(guard->active());
    return std::move(*guard);
}

TEST(CrashReportClient, SendsAnEventEnvelopeWithTheServiceAuthHeader) {
    CrashEndpoint endpoint;
    auto guard = start(endpoint);
    const auto id =
        capture_message("Failed to emit event", Level::Error, "velmora_desktop_lib::orchestrator");
    ASSERT_TRUE(id);
    ASSERT_TRUE(endpoint.wait_for(1));

    const auto got = endpoint.received().at(0);
    EXPECT_EQ(got.path, "/api/42/envelope/");
    EXPECT_EQ(got.auth, std::string("Sentry sentry_version=7, sentry_key=") +
                            CrashEndpoint::kPublicKey + ", sentry_client=velmora/1.14.0");
    EXPECT_EQ(got.content_type, "application/x-sentry-envelope");
    // The envelope header and the event must carry the same id that capture_message returned, and
    // the item header must give the exact byte size of the payload.
    EXPECT_EQ(got.header["event_id"], *id);
    EXPECT_EQ(got.item_header["type"], "event");
    EXPECT_EQ(got.item_header["length"], got.payload.size());

    const auto& event = got.event;
    EXPECT_EQ(event["event_id"], *id);
    // The id is 32 lower-case hex digits without dashes, and the time is in UTC with exactly six
    // fractional digits.
    EXPECT_TRUE(std::regex_match(event["event_id"].get<std::string>(), std::regex("[0-9a-f]{32}")));
    EXPECT_TRUE(std::regex_match(event["timestamp"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)")));
    EXPECT_EQ(event["level"], "error");
    EXPECT_EQ(event["message"]["formatted"], "Failed to emit event");
    EXPECT_EQ(event["logger"], "velmora_desktop_lib::orchestrator");
    EXPECT_EQ(event["release"], "Velmora@1.10.0");
    EXPECT_EQ(event["environment"], "production");
    EXPECT_FALSE(event.contains("user"));
    EXPECT_TRUE(event["breadcrumbs"]["values"].empty());
}

TEST(CrashReportClient, KeepsTheLastHundredBreadcrumbsWithoutTheirUrlQueries) {
    CrashEndpoint endpoint;
    auto guard = start(endpoint);
    // With room for 100 crumbs, 105 push out the five oldest, numbers 0 to 4, so the list runs
    // from s5 to s104.
    for (int i = 0; i < 105; ++i) {
        Breadcrumb crumb;
        crumb.type = "log";
        crumb.category = "velmora_desktop_lib::song";
        crumb.message = "fetch https://cdn/s" + std::to_string(i) + ".mp3?Signature=secret";
        add_breadcrumb(std::move(crumb));
    }
    // Here the URL stands in mid-sentence: the query must go, but the word after it has to
    // survive.
    capture_message("song https://cdn/x.mp3?token=secret failed", Level::Error);
    ASSERT_TRUE(endpoint.wait_for(1));
    const auto event = endpoint.events().at(0);
    const auto& crumbs = event["breadcrumbs"]["values"];
    ASSERT_EQ(crumbs.size(), 100u);
    EXPECT_EQ(crumbs.front()["message"], "fetch https://cdn/s5.mp3");
    EXPECT_EQ(crumbs.back()["message"], "fetch https://cdn/s104.mp3");
    EXPECT_EQ(crumbs.back()["type"], "log");
    EXPECT_EQ(crumbs.back()["category"], "velmora_desktop_lib::song");
    // The loop sets no level, so this is the default of a breadcrumb.
    EXPECT_EQ(crumbs.back()["level"], "info");
    EXPECT_EQ(event["message"]["formatted"], "song https://cdn/x.mp3 failed");
    // Searching the raw payload also covers fields that the checks above do not name.
    EXPECT_EQ(endpoint.received().at(0).payload.find("secret"), std::string::npos);
}

TEST(CrashReportClient, UserSetOnOneThreadTravelsWithEventsFromEveryThread) {
    CrashEndpoint endpoint;
    auto guard = start(endpoint);
    // This thread has ended before the first event is captured, so a user kept per thread would be
    // lost and the checks below would fail.
    std::thread([] { set_user("user-1", "shop@example.com", "account-9"); }).join();

    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back(
            [i] { capture_message("from thread " + std::to_string(i), Level::Error); });
    }
    for (auto& each : threads) {
        each.join();
    }
    ASSERT_TRUE(endpoint.wait_for(kThreads));
    // The threads race, so the events can arrive in any order and only what they have in common is
    // checked.
    for (const auto& event : endpoint.events()) {
        EXPECT_EQ(event["user"], (nlohmann::json{{"id", "user-1"}, {"email", "shop@example.com"}}));
        EXPECT_EQ(event["extra"], (nlohmann::json{{"account_id", "account-9"}}));
    }

    set_user("user-2", "", "");  // replaces the first; an empty account id stays an empty text
    capture_message("after", Level::Error);
    // The count includes the four earlier events. Those have already arrived, so the last entry is
    // the new one.
    ASSERT_TRUE(endpoint.wait_for(kThreads + 1));
    const auto last = endpoint.events().back();
    EXPECT_EQ(last["user"]["id"], "user-2");
    EXPECT_EQ(last["extra"]["account_id"], "");
}

TEST(CrashReportClient, AnExceptionEscapingAWorkerThreadIsOneFatalReport) {
    CrashEndpoint endpoint;
    auto guard = start(endpoint);
    std::atomic<bool> after_throw{false};
    // As the program starts: the runtime's threads report through the client.
    runtime::set_crash_hook(&capture_fatal);
    // The runtime must pass the escaping exception to the crash hook instead of letting it end the
    // process, so that join returns normally.
    auto worker = runtime::run_thread("orchestrator", [&] {
        throw std::runtime_error("Orchestrator error: runtime could not start");
        after_throw = true;
    });
    worker.join();
    // The hook is global, so it is cleared before other tests start threads. Doing this after join
    // means the worker is finished with it.
    runtime::set_crash_hook({});
    ASSERT_TRUE(flush(5s));
    ASSERT_TRUE(endpoint.wait_for(1));

    const auto events = endpoint.events();
    // The flush has already drained pending reports, so a size of one shows that the failure was
    // not reported twice.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["level"], "fatal");
    EXPECT_EQ(events[0]["exception"]["values"][0]["value"],
              "Orchestrator error: runtime could not start");
    EXPECT_EQ(events[0]["exception"]["values"][0]["mechanism"]["handled"], false);
    EXPECT_FALSE(after_throw);

    // The process goes on: the client still reports.
    capture_fatal("task failed");  // as the runtime's crash hook calls it
    ASSERT_TRUE(endpoint.wait_for(2));
    EXPECT_EQ(endpoint.events().at(1)["message"]["formatted"], "task failed");
}

// Starting with default options succeeds but gives an inactive guard, and later calls do nothing.
// A malformed DSN makes init itself fail.
TEST(CrashReportClient, EmptyDsnTurnsReportingOffAndABadOneIsRefused) {
    auto off = init(ClientOptions{});
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->active());
    EXPECT_FALSE(is_active());
    EXPECT_FALSE(capture_message("nobody hears this", Level::Error));
    set_user("a", "b", "c");  // no effect, no failure
    EXPECT_TRUE(flush(0ms));

    ClientOptions bad;
    bad.dsn = "nonsense";
    auto refused = init(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "invalid value for DSN");
}

TEST(CrashReportClient, ReleasingTheGuardFlushesPendingReportsAndStopsReporting) {
    CrashEndpoint endpoint;
    {
        // The inner scope releases the guard before the checks. There is no wait_for afterwards,
        // so all three reports must have arrived by the time the guard's destructor returns.
        auto guard = start(endpoint);
        for (int i = 0; i < 3; ++i) {
            capture_message("pending " + std::to_string(i), Level::Error);
        }
    }
    EXPECT_EQ(endpoint.received().size(), 3u);
    EXPECT_FALSE(is_active());
}

TEST(CrashReportClient, ASecondStartReplacesTheFirstWhoseGuardThenLetsItBe) {
    CrashEndpoint first_endpoint;
    CrashEndpoint second_endpoint;
    // Holding the first guard by pointer lets the test release it after the second start. That
    // release must not switch off the client that has taken over.
    auto first = std::make_unique<Guard>(start(first_endpoint));
    auto second = start(second_endpoint);
    first.reset();
    ASSERT_TRUE(is_active());
    capture_message("to the second", Level::Error);
    ASSERT_TRUE(second_endpoint.wait_for(1));
    EXPECT_TRUE(first_endpoint.received().empty());
}

TEST(CrashReportClient, FlushGivesUpAfterItsTimeOutOnAStalledService) {
    CrashEndpoint endpoint(1s);
    auto options = options_for(endpoint);
    // The stall lasts one second, ten times what flush is given below. The shutdown timeout is
    // shortened as well, so that releasing the guard also gives up before the stall ends.
    options.shutdown_timeout = 100ms;
    auto guard = init(options);
    ASSERT_TRUE(guard);
    capture_message("stalls", Level::Error);
    EXPECT_FALSE(flush(100ms));
    // Releasing the guard abandons the stalled send instead of waiting for it.
}

}  // namespace
}  // namespace velmora::crash_report
