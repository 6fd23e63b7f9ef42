/*
 * Runs the streaming download against HTTP servers inside the test process: open_stream makes the
 * request, start_download turns the open stream into a StreamReader, and the tests read, seek,
 * cancel or drop that reader. ServeOptions makes the server slow, silent, chunked or unable to
 * serve ranges, so each case sets up one network condition and then checks the bytes read and,
 * where it matters, what the server recorded. Most cases build a ServedSong, while those about
 * failing opens call open_stream directly. Throttle rates and sizes are chosen together, so that a
 * transfer is still running when a test looks at it.
 */
#include "net/progressive_download.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "support/http_test_server.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"
#include "support/tone_file.hpp"
#include "updater/update_fixtures.hpp"

namespace velmora::net {
namespace {

using namespace std::chrono_literals;
using testing::HttpTestServer;
using testing::ServeOptions;

// Short time-outs keep the failure cases fast; the rules are the same.
HttpClient quick_client() {
    HttpClientSettings settings;
    settings.connect_timeout = 1000ms;
    settings.response_timeout = 1000ms;
    settings.retry_timeout = 1000ms;
    return HttpClient(settings);
}

// Joins the two steps into one Result: a failed open is passed on with its own error text, and no
// download is started for it.
Result<std::unique_ptr<StreamReader>> open_reader(const HttpClient& client, const std::string& url,
                                                  DownloadSettings settings = {}) {
    auto stream = open_stream(client, url);
    if (!stream) {
        return error(stream.error());
    }
    return start_download(std::move(*stream), std::move(settings));
}

// A song served by a local test server and opened for a progressive
// download: the set-up most cases share. The server outlives the reader.
struct ServedSong {
    // The reader's initialiser calls serve(), which uses both other members. Members are
    // initialised in declaration order, so server and client must stay declared before reader.
    explicit ServedSong(const std::string& body, const ServeOptions& options = {},
                        DownloadSettings settings = {}, HttpClient http = quick_client(),
                        const std::string& query = "")
        : client(std::move(http)), reader(serve(body, options, std::move(settings), query)) {}

    HttpTestServer server;
    HttpClient client;
    Result<std::unique_ptr<StreamReader>> reader;

  private:
    Result<std::unique_ptr<StreamReader>> serve(const std::string& body,
                                                const ServeOptions& options,
                                                DownloadSettings settings,
                                                const std::string& query) {
        server.serve("/song", body, options);
        // The query belongs to the requested address only; the song is registered under the bare
        // path.
        return open_reader(client, server.url("/song" + query), std::move(settings));
    }
};

// Reads until a read returns 0, which marks the end of the song. A failed read records a test
// failure and returns the bytes gathered so far, so callers need no error check of their own.
std::string read_all(StreamReader& reader, std::size_t piece = 3000) {
    std::string out;
    std::string buffer(piece, '\0');
    for (;;) {
        auto got = reader.read(buffer.data(), buffer.size());
        if (!got) {
            ADD_FAILURE() << got.error();
            return out;
        }
        if (*got == 0) {
            return out;
        }
        // A read may return fewer bytes than asked for; what lies beyond *got is left over from an
        // earlier round.
        out.append(buffer.data(), *got);
    }
}

TEST(ProgressiveDownload, ReadsTheWholeBodyWithOrWithoutLength) {
    const std::string body = testing::pattern_bytes(300000);
    for (bool chunked : {false, true}) {
        ServeOptions options;
        options.chunked = chunked;
        ServedSong song(body, options, {}, quick_client(), "?sig=1");
        auto& reader = song.reader;
        ASSERT_TRUE(reader.ok()) << reader.error();
        EXPECT_EQ((*reader)->info().status, 200);
        // A chunked response announces no length, so the size stays unknown until the body has
        // ended.
        if (chunked) {
            EXPECT_FALSE((*reader)->info().content_length.has_value());
        } else {
            EXPECT_EQ((*reader)->size(), body.size());
        }
        EXPECT_EQ(read_all(**reader), body) << "chunked " << chunked;
        // Once complete, even a chunked download knows its length.
        EXPECT_EQ((*reader)->size(), body.size());
    }
}

TEST(ProgressiveDownload, ReportsProgressAndCompletion) {
    const std::string body = testing::pattern_bytes(50000);
    // The progress callback captures these locals by reference and may run while the test thread
    // reads them, hence the mutex. They are declared before the song so that they outlive the
    // reader that calls back.
    std::mutex mutex;
    std::condition_variable reported;
    std::vector<DownloadState> states;
    std::optional<std::uint64_t> length;
    DownloadSettings settings;
    settings.progress = [&](const StreamInfo& info, const DownloadState& state) {
        std::lock_guard lock(mutex);
        states.push_back(state);
        length = info.content_length;
        reported.notify_all();
    };
    ServedSong song(body, {}, settings);
    ASSERT_TRUE(song.reader.ok());
    read_all(**song.reader);
    ASSERT_TRUE(song.server.wait_until_finished(0, velmora::test::kEventDeadline));
    // The completion report follows the last stored chunk.
    std::unique_lock lock(mutex);
    // The predicate looks at the recorded states, so a completion reported before this wait began
    // is not missed. Waiting releases the mutex, which the callback needs to add its report.
    ASSERT_TRUE(reported.wait_for(lock, velmora::test::kEventDeadline,
                                  [&] { return !states.empty() && states.back().complete; }));
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(length, body.size());
    EXPECT_TRUE(states.back().complete);
    EXPECT_EQ(states.back().position, body.size());
    for (std::size_t i = 1; i < states.size(); ++i) {
        // Equal neighbours are allowed: a report may repeat a position but must not go back.
        EXPECT_GE(states[i].position, states[i - 1].position);
    }
}

TEST(ProgressiveDownload, ReadsWaitForBytesAndHonourThePrefetch) {
    const std::string body = testing::pattern_bytes(60000);
    ServeOptions options;
    // At this rate 60000 bytes take about 0.6 s and the 20000 of the prefetch about 0.2 s, so the
    // first read returns with much of the transfer still to come.
    options.throttle_bytes_per_second = 100000;
    DownloadSettings settings;
    settings.prefetch_bytes = 20000;
    ServedSong song(body, options, settings);
    auto& reader = song.reader;
    ASSERT_TRUE(reader.ok());

    char byte = 0;
    ASSERT_EQ((*reader)->read(&byte, 1).value_or(0), 1u);
    EXPECT_GE((*reader)->downloaded(), 20000u) << "first read came before the prefetch";
    EXPECT_FALSE((*reader)->finished()) << "throttled download should still run";
    EXPECT_EQ(byte, body[0]);
    // The first byte is already consumed, so the rest is compared from index 1.
    EXPECT_EQ(body.substr(1), read_all(**reader));
}

TEST(ProgressiveDownload, TheFirstReadWaitsForThePrefetchOnlyUntilItsDeadline) {
    // At 1 KB/s the 128 KiB prefetch would take two minutes.
    const std::string body = testing::pattern_bytes(200000);
    ServeOptions trickle;
    trickle.throttle_bytes_per_second = 1024;
    DownloadSettings settings;
    settings.prefetch_bytes = 128 * 1024;
    // In 300 ms at 1024 bytes per second only some 300 bytes arrive. The read must then return
    // that short piece instead of waiting for all 131072.
    settings.prefetch_timeout = 300ms;
    ServedSong song(body, trickle, settings);
    auto& reader = song.reader;
    ASSERT_TRUE(reader.ok()) << reader.error();

    std::string first(4096, '\0');
    auto got = (*reader)->read(first.data(), first.size());
    ASSERT_TRUE(got) << got.error();
    ASSERT_GT(*got, 0u);
    EXPECT_LT((*reader)->downloaded(), 128u * 1024) << "the first read waited for the prefetch";
    EXPECT_EQ(first.substr(0, *got), body.substr(0, *got));
    EXPECT_FALSE((*reader)->finished());
}

TEST(ProgressiveDownload, AnHttpsAddressIsNeverRedirectedToHttp) {
    testing::TempDir keys;
    const auto ca = testing::make_test_ca(keys.path());
    testing::HttpsServer secure(ca);
    HttpTestServer plain;
    plain.serve("/song", "plain song");
    secure.serve("/song", "secure song");
    secure.redirect("/to-http", plain.url("/song?sig=1"));
    secure.redirect("/to-https", secure.url("/song"));
    HttpClientSettings settings;
    settings.ca_file = ca.ca_file;
    const HttpClient client(settings);

    auto refused = open_stream(client, secure.url("/to-http"));
    EXPECT_FALSE(refused.ok());
    // A failed open alone could also mean that the song was fetched and then rejected; the empty
    // request list shows that the plain server was never asked.
    EXPECT_TRUE(plain.requests().empty()) << "the song was fetched over plain http";

    // The same client follows a redirect that stays on https, so the refusal above comes from the
    // change of scheme and not from the certificate or from redirects as such.
    auto followed = open_reader(client, secure.url("/to-https"));
    ASSERT_TRUE(followed.ok()) << followed.error();
    EXPECT_EQ(read_all(**followed), "secure song");
}

TEST(ProgressiveDownload, SeekBeyondTheStoredPartWaitsForIt) {
    const std::string body = testing::pattern_bytes(80000);
    for (bool chunked : {false, true}) {
        ServeOptions options;
        options.chunked = chunked;
        options.throttle_bytes_per_second = 200000;
        DownloadSettings settings;
        // Without a prefetch, the seek target alone decides how long the read below waits.
        settings.prefetch_bytes = 0;
        ServedSong song(body, options, settings);
        ASSERT_TRUE(song.reader.ok());
        auto& r = **song.reader;
        if (chunked) {
            EXPECT_FALSE(r.seek(-10, SEEK_END).ok()) << "length unknown while downloading";
        } else {
            EXPECT_EQ(r.seek(-10, SEEK_END).value_or(0), body.size() - 10);
        }
        // At 200000 bytes per second, byte 70000 arrives after about 0.35 s. The seek itself
        // succeeds and the read does the waiting.
        ASSERT_EQ(r.seek(70000, SEEK_SET).value_or(0), 70000u);
        char buffer[100];
        auto got = r.read(buffer, sizeof buffer);
        ASSERT_TRUE(got.ok());
        ASSERT_GT(*got, 0u);
        EXPECT_EQ(std::string(buffer, *got), body.substr(70000, *got));
        EXPECT_EQ(r.tell(), 70000 + *got);
        EXPECT_FALSE(r.seek(-1, SEEK_SET).ok());
    }
}

TEST(ProgressiveDownload, CancelWakesABlockedReadAtOnce) {
    const std::string body = testing::pattern_bytes(40000);
    ServeOptions options;
    options.stall_at = 10000;
    DownloadSettings settings;
    settings.prefetch_bytes = 0;
    // The default 5 s retry: the read would block long.
    ServedSong song(body, options, settings, HttpClient());
    ASSERT_TRUE(song.reader.ok());
    auto& r = **song.reader;
    // The server stalls after bytes 0 to 9999, so a read at 10000 has nothing to return and must
    // wait.
    ASSERT_TRUE(r.seek(10000, SEEK_SET).ok());

    // The future of std::async waits for its task when destroyed, so a read that never wakes would
    // also hold up the end of this test.
    auto blocked = std::async(std::launch::async, [&] {
        char buffer[100];
        return r.read(buffer, sizeof buffer);
    });
    EXPECT_EQ(blocked.wait_for(300ms), std::future_status::timeout) << "read should block";
    r.cancellation_token().cancel();
    ASSERT_EQ(blocked.wait_for(velmora::test::kEventDeadline), std::future_status::ready)
        << "cancel did not wake the read";
    auto result = blocked.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Download cancelled");

    // Bytes already stored stay readable; the server saw the connection go.
    ASSERT_TRUE(r.seek(0, SEEK_SET).ok());
    char first[10];
    EXPECT_EQ(r.read(first, sizeof first).value_or(0), 10u);
    auto record = song.server.wait_until_finished(0, velmora::test::kEventDeadline);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->client_closed);
}

TEST(ProgressiveDownload, DroppingTheReaderStopsTheTransfer) {
    const std::string body = testing::pattern_bytes(400000);
    // Covers a connection that is still delivering and one that has gone quiet, where the download
    // is waiting for bytes at the moment of the drop.
    for (bool stalled : {false, true}) {
        ServeOptions options;
        options.throttle_bytes_per_second = 100000;
        if (stalled) {
            options.stall_at = 5000;
        }
        DownloadSettings settings;
        // Must stay below the stall at 5000, or the first read would wait for bytes that do not
        // come.
        settings.prefetch_bytes = 1000;
        ServedSong song(body, options, settings);
        auto& reader = song.reader;
        auto& server = song.server;
        ASSERT_TRUE(reader.ok());
        char byte;
        ASSERT_TRUE((*reader)->read(&byte, 1).ok());
        // Destroys the StreamReader itself while the server lives on to record how the connection
        // ended.
        reader->reset();
        auto record = server.wait_until_finished(0, velmora::test::kEventDeadline);
        ASSERT_TRUE(record) << "the transfer went on after the reader was dropped";
        EXPECT_TRUE(record->client_closed);
        EXPECT_LT(record->body_bytes_sent, body.size());
        EXPECT_EQ(server.requests().size(), 1u) << "nothing may be requested afterwards";
    }
}

TEST(ProgressiveDownload, ErrorStatusesFailTheOpen) {
    for (int status : {403, 404, 500}) {
        HttpTestServer server;
        ServeOptions options;
        options.status = status;
        server.serve("/song", "x", options);
        auto stream = open_stream(quick_client(), server.url("/song?sig=secret"));
        ASSERT_FALSE(stream.ok());
        // The exact comparison also proves that the address and its signature do not leak into the
        // message.
        EXPECT_EQ(stream.error(), "HTTP status " + std::to_string(status));
    }
}

TEST(ProgressiveDownload, UnreachableOrSilentServersFailTheOpenInBoundedTime) {
    HttpTestServer server;
    ServeOptions silent;
    silent.never_answer = true;
    server.serve("/silent", "x", silent);
    const auto started = std::chrono::steady_clock::now();
    auto stream = open_stream(quick_client(), server.url("/silent"));
    ASSERT_FALSE(stream.ok());
    EXPECT_NE(stream.error().find("No response from the server"), std::string::npos)
        << stream.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "the open must be bounded";
    auto record = server.wait_until_finished(0, velmora::test::kEventDeadline);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->client_closed);

    // Nothing is expected to listen on port 1, so the connection is refused.
    const std::string port_closed = "http://127.0.0.1:1/song";
    EXPECT_FALSE(open_stream(quick_client(), port_closed).ok());
    EXPECT_FALSE(open_stream(quick_client(), "file:///etc/hostname").ok()) << "http and https only";
}

TEST(ProgressiveDownload, RequestsTheRestAfterASilentConnection) {
    const std::string body = testing::pattern_bytes(50000);
    ServeOptions options;
    options.stall_at = 20000;
    options.stall_first_request_only = true;
    ServedSong song(body, options);
    ASSERT_TRUE(song.reader.ok());
    EXPECT_EQ(read_all(**song.reader), body);
    const auto requests = song.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Offsets count from 0: the 20000 bytes already held are 0 to 19999, so the rest starts at
    // 20000. Status 206 confirms a partial answer, and the equal body above shows that the parts
    // join without gap or overlap.
    EXPECT_EQ(requests[1].range, "bytes=20000-");
    EXPECT_EQ(requests[1].status, 206);
}

TEST(ProgressiveDownload, ABodyCutShortWithoutRangesIsAReadError) {
    const std::string body = testing::pattern_bytes(30000);
    ServeOptions options;
    options.stall_at = 10000;
    options.accept_ranges = false;
    DownloadSettings settings;
    settings.retry_timeout = 1000ms;
    ServedSong song(body, options, settings);
    auto& reader = song.reader;
    ASSERT_TRUE(reader.ok());
    std::string buffer(30000, '\0');
    std::size_t total = 0;
    Result<std::size_t> got = std::size_t{0};
    do {
        got = (*reader)->read(buffer.data(), buffer.size());
        // A failed read adds nothing, so total counts only delivered bytes.
        total += got.value_or(0);
    } while (got.ok() && *got > 0);
    // The loop also ends on a read of 0, so this tells an error from an ordinary end of song. The
    // 10000 stored bytes are still handed out before the error.
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(total, 10000u);
    EXPECT_NE(got.error().find("Download failed"), std::string::npos) << got.error();
}

}  // namespace
}  // namespace velmora::net
