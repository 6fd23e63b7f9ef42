/*
 * Drives a song's HTTP download against a local test server and checks what the song, its reader
 * and the download watchdog report. In each test the server is told how to answer (chunked,
 * throttled, stalled, an error status or silence), a song is created on its URL, and
 * start_url_reader either fails or returns a reader from which the bytes are pulled. Status,
 * progress and byte count are read from the song while the transfer runs elsewhere, so changes
 * without a fixed moment are polled with eventually. The server is declared before the songs and
 * readers that use it, so it is destroyed after them.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "logging/logger.hpp"
#include "song/download_watchdog.hpp"
#include "song/song.hpp"
#include "support/http_test_server.hpp"
#include "support/time_scale.hpp"
#include "support/tone_file.hpp"

namespace velmora::song {
namespace {

using namespace std::chrono_literals;
using testing::HttpTestServer;
using testing::ServeOptions;

// One-second limits let a test with a silent server fail its open quickly. The watchdog test uses
// a default client instead, so these limits play no part in ending its stalled transfers.
net::SharedHttpClient quick_client() {
    net::HttpClientSettings settings;
    settings.connect_timeout = 1000ms;
    settings.response_timeout = 1000ms;
    settings.retry_timeout = 1000ms;
    return std::make_shared<net::HttpClient>(settings);
}

// Captures the song module's log lines.
class SongLog {
  public:
    // The sink joins a logger shared by the whole process and keeps the last 200 lines. Create the
    // capture before the action whose lines are wanted, since earlier ones are not seen.
    SongLog() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(200)) {
        logger_->sinks().push_back(sink_);
        logger_->set_level(spdlog::level::trace);
    }
    // Removes whichever sink is last, which is this object's own only if sinks added after it are
    // already gone. Captures must therefore end in the reverse order of their creation.
    ~SongLog() { logger_->sinks().pop_back(); }
    std::string text() const {
        std::string all;
        for (const auto& line : sink_->last_formatted()) {
            all += line;
        }
        return all;
    }

  private:
    std::shared_ptr<spdlog::logger> logger_ = logging::logger("velmora_desktop_lib::song");
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// Reads to the end, which is a successful read of 0 bytes. An error is recorded as a test failure
// and the bytes so far are returned, so the caller's comparison still runs.
std::string read_all(ByteReader& reader) {
    std::string out;
    char buffer[4096];
    for (;;) {
        auto got = reader.read(buffer, sizeof buffer);
        if (!got.ok() || *got == 0) {
            // The message is evaluated only when the expectation fails, so error() is not called
            // on a clean end.
            EXPECT_TRUE(got.ok()) << got.error();
            return out;
        }
        out.append(buffer, *got);
    }
}

template <class Predicate>
bool eventually(Predicate predicate,
                std::chrono::milliseconds timeout = velmora::test::kEventDeadline) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    // The predicate runs before the clock is looked at, so it is tried at least once even with a
    // zero timeout, and a success during the last sleep still counts.
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(SongStream, StreamsTheSongAndTracksItsDownload) {
    const std::string body = testing::pattern_bytes(200000);
    for (bool chunked : {false, true}) {
        HttpTestServer server;
        ServeOptions options;
        options.chunked = chunked;
        server.serve("/song.mp3", body, options);
        auto song = Song::create("s1", server.url("/song.mp3?sig=secret"), std::nullopt, 20s,
                                 quick_client());
        auto reader = song.start_url_reader();
        ASSERT_TRUE(reader.ok()) << reader.error();
        // A chunked answer announces no length, so the size is empty even though the same bytes
        // arrive.
        EXPECT_EQ(song.size(), chunked ? std::nullopt : std::optional<std::uint64_t>(body.size()));
        EXPECT_EQ(read_all(**reader), body);
        // Polled, because the status need not have changed by the moment the reader hands out its
        // last byte.
        ASSERT_TRUE(eventually(
            [&] { return song.download_status().value() == SongDownloadStatus::Downloaded; }));
        // Completion sets progress to the full 20 s in the chunked case too, where no fraction
        // could be computed on the way.
        EXPECT_EQ(song.download_progress().value(), Duration(20s));
        EXPECT_EQ(song.download().downloaded_bytes(), body.size());
        EXPECT_EQ(server.requests().front().target, "/song.mp3?sig=secret");

        // Cancelling after completion still turns the status to Cancelled.
        song.cancel_download();
        // The second call checks that cancelling again is harmless and leaves the status as it is.
        song.cancel_download();
        EXPECT_EQ(song.download_status().value(), SongDownloadStatus::Cancelled);
    }
}

TEST(SongStream, GeneratedAudioArrivesByteForByte) {
    // The process id keeps test processes running at the same time from sharing, and then
    // deleting, one directory.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("velmora-song-stream-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "tones.flac";
    testing::make_tone_file(file, testing::ToneFormat::Flac, {{440, 0.5}, {880, 0.5}});
    const std::string flac = testing::read_file(file);
    std::filesystem::remove_all(dir);
    ASSERT_EQ(flac.substr(0, 4), "fLaC");

    HttpTestServer server;
    server.serve("/tones.flac", flac);
    ServeOptions chunked;
    chunked.chunked = true;
    chunked.stall_at = flac.size() / 2;  // still downloading when the decoder asks
    server.serve("/chunked.flac", flac, chunked);

    auto song = Song::create("t", server.url("/tones.flac"), std::nullopt, 1s, quick_client());
    auto reader = song.start_url_reader();
    ASSERT_TRUE(reader.ok()) << reader.error();
    EXPECT_TRUE(require_known_length(**reader, "FLAC").ok());
    // The whole file must still come out here, which shows that the length check before it
    // consumed no bytes.
    EXPECT_EQ(read_all(**reader), flac);

    // A FLAC decoder needs the length: without Content-Length it refuses.
    auto streamed =
        Song::create("c", server.url("/chunked.flac"), std::nullopt, 1s, quick_client());
    auto chunked_reader = streamed.start_url_reader();
    ASSERT_TRUE(chunked_reader.ok()) << chunked_reader.error();
    const auto refused = require_known_length(**chunked_reader, "FLAC");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              "Cannot play a FLAC stream whose length the server did not announce (no "
              "Content-Length)");
}

TEST(SongStream, ProgressFollowsTheStoredFraction) {
    const std::string body = testing::pattern_bytes(100000);
    for (bool chunked : {false, true}) {
        HttpTestServer server;
        ServeOptions options;
        options.chunked = chunked;
        // The server stops after 25000 of 100000 bytes, so with a known length progress rests at
        // 25000 / 100000 * 200 s = 50 s. The stall also keeps the status at Downloading for as
        // long as the checks need.
        options.stall_at = 25000;
        server.serve("/song.mp3", body, options);
        auto song = Song::create("s1", server.url("/song.mp3"), std::nullopt, 200s, quick_client());
        auto reader = song.start_url_reader();
        ASSERT_TRUE(reader.ok()) << reader.error();
        EXPECT_EQ(song.download_status().value(), SongDownloadStatus::Downloading);
        ASSERT_TRUE(eventually([&] { return song.download().downloaded_bytes() == 25000; }));
        // A quarter of the bytes is a quarter of the song; without a length
        // progress stays 0 until completion.
        EXPECT_EQ(song.download_progress().value(), chunked ? Duration(0) : Duration(50s));
        song.cancel_download();
        EXPECT_EQ(song.download_status().value(), SongDownloadStatus::Cancelled);
    }
}

TEST(SongStream, ErrorStatusesFailWithoutTouchingTheSong) {
    for (int status : {403, 404, 500}) {
        HttpTestServer server;
        ServeOptions options;
        options.status = status;
        server.serve("/song.mp3", "", options);
        // Created afresh for each status and before the song, so the text searched below belongs
        // to this attempt alone.
        SongLog log;
        auto song = Song::create("s1", server.url("/song.mp3?Signature=secret"), std::nullopt, 20s,
                                 quick_client());
        auto reader = song.start_url_reader();
        ASSERT_FALSE(reader.ok());
        EXPECT_EQ(reader.error(), "Failed to open HTTP stream");
        EXPECT_EQ(song.download_status().value(), SongDownloadStatus::NotStarted);
        EXPECT_FALSE(song.size());
        // The expected line has the URL without its query, while the song was given one with a
        // signature.
        const std::string expected = "Failed to open HTTP stream for song s1 using url " +
                                     server.url("/song.mp3") + ": HTTP status " +
                                     std::to_string(status);
        EXPECT_NE(log.text().find(expected), std::string::npos) << log.text();
        EXPECT_EQ(log.text().find("secret"), std::string::npos) << "the signature was logged";
    }
}

TEST(SongStream, ASilentServerFailsTheOpenInBoundedTime) {
    HttpTestServer server;
    ServeOptions options;
    options.never_answer = true;
    server.serve("/song.mp3", "x", options);
    auto song = Song::create("s1", server.url("/song.mp3"), std::nullopt, 20s, quick_client());
    // Run on another thread so that the wait can be bounded. The future is declared after the
    // song, and its destructor waits for the task, so the captured reference stays valid.
    auto opening = std::async(std::launch::async, [&] { return song.start_url_reader(); });
    ASSERT_EQ(opening.wait_for(10s), std::future_status::ready);
    auto reader = opening.get();
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(reader.error(), "Failed to open HTTP stream");
}

TEST(SongStream, DroppingTheReaderStopsTheDownload) {
    const std::string body = testing::pattern_bytes(400000);
    HttpTestServer server;
    ServeOptions options;
    // 400000 bytes at 200000 per second take about two seconds, so the reader is dropped in
    // mid-transfer.
    options.throttle_bytes_per_second = 200000;
    server.serve("/song.mp3", body, options);
    auto song = Song::create("s1", server.url("/song.mp3"), std::nullopt, 0s, quick_client());
    auto reader = song.start_url_reader();
    ASSERT_TRUE(reader.ok());
    // The arrow reaches the unique_ptr inside the result, so this destroys the reader itself while
    // the song lives on.
    reader->reset();
    auto record = server.wait_until_finished(0, velmora::test::kEventDeadline);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->client_closed);
    // Taken only after the server saw the connection close. At the throttled rate, a transfer
    // still running would add about 60000 bytes in the 300 ms that follow.
    const auto bytes = song.download().downloaded_bytes();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(song.download().downloaded_bytes(), bytes) << "bytes arrived after the drop";
    // Nothing cancelled the song: the watchdog sees the progress stop.
    EXPECT_EQ(song.download_status().value(), SongDownloadStatus::Downloading);
}

// Real time: the watchdog ends stalled downloads (even while a read is
// blocked on them, without the song's lock) and lets a healthy one complete.
TEST(SongStream, WatchdogEndsStalledDownloadsExactlyOnce) {
    const std::string body = testing::pattern_bytes(100000);  // 10 s song: prefetch 50,000
    HttpTestServer server;
    ServeOptions before_prefetch;
    before_prefetch.stall_at = 0;  // headers, then nothing
    ServeOptions mid_body;
    // Above the 50,000 prefetch bytes, so this stall falls after the prefetch, while the one at 0
    // falls before it.
    mid_body.stall_at = 60000;
    ServeOptions healthy;
    // 100000 bytes at this rate take about one second, slow enough for the watch to run beside a
    // moving download.
    healthy.throttle_bytes_per_second = 100000;
    server.serve("/before.mp3", body, before_prefetch);
    server.serve("/mid.mp3", body, mid_body);
    server.serve("/healthy.mp3", body, healthy);
    auto client = std::make_shared<net::HttpClient>();

    // Members are destroyed in reverse order, so reading goes first and its destructor waits for
    // the reading thread. Keep it after reader, which that thread uses through a raw pointer.
    struct Watched {
        std::string path;
        WatchOutcome expected = WatchOutcome::Stalled;
        std::shared_ptr<Song> song;
        std::unique_ptr<net::StreamReader> reader;
        WatchHandle handle;
        std::shared_ptr<std::atomic<int>> reactions = std::make_shared<std::atomic<int>>(0);
        std::future<std::string> reading;
    };
    std::vector<Watched> downloads(3);
    downloads[0].path = "/before.mp3";
    downloads[1].path = "/mid.mp3";
    downloads[2].path = "/healthy.mp3";
    downloads[0].expected = downloads[1].expected = WatchOutcome::Stalled;
    downloads[2].expected = WatchOutcome::Completed;
    for (auto& d : downloads) {
        d.song = std::make_shared<Song>(
            Song::create(d.path, server.url(d.path + "?sig=1"), std::nullopt, 10s, client));
        auto reader = d.song->start_url_reader();
        ASSERT_TRUE(reader.ok()) << reader.error();
        d.reader = std::move(*reader);
        WatchOptions options{d.path, d.song->duration(), "song", runtime::system_clock(), {}};
        // The callback owns a copy of the download handle and shares the counter, so it needs
        // neither the song nor this entry. Cancelling through the copy must reach the song, whose
        // status is checked below.
        d.handle = start_download_watch(
            probe_of(d.song->download()), options,
            [download = d.song->download(), count = d.reactions](WatchOutcome outcome) {
                ++*count;
                if (outcome == WatchOutcome::Stalled) {
                    download.cancel();
                }
            });
        // The decoder's thread: reads until the end or an error.
        d.reading = std::async(std::launch::async, [reader = d.reader.get()] {
            std::string out;
            char buffer[4096];
            for (;;) {
                auto got = reader->read(buffer, sizeof buffer);
                if (!got.ok()) {
                    // Bytes read before the error are dropped, so both stalled downloads give the
                    // same text although one of them received 60000 bytes.
                    return "error: " + got.error();
                }
                if (*got == 0) {
                    return out;
                }
                out.append(buffer, *got);
            }
        });
    }
    for (auto& d : downloads) {
        ASSERT_TRUE(d.handle.wait_for(velmora::test::kEventDeadline))
            << d.path << ": the watch did not end";
        EXPECT_EQ(d.handle.outcome(), d.expected) << d.path;
        // The reader may be blocked when the watch ends; the cancel made by the callback has to
        // wake it.
        ASSERT_EQ(d.reading.wait_for(velmora::test::kEventDeadline), std::future_status::ready)
            << d.path << ": read hangs";
        if (d.expected == WatchOutcome::Stalled) {
            EXPECT_EQ(d.reading.get(), "error: Download cancelled") << d.path;
            EXPECT_EQ(d.song->download_status().value(), SongDownloadStatus::Cancelled);
        } else {
            EXPECT_EQ(d.reading.get(), body);
            EXPECT_EQ(d.song->download_status().value(), SongDownloadStatus::Downloaded);
        }
    }
    // Leaves time for a wrong second reaction to show before the counts are compared with exactly
    // 1.
    std::this_thread::sleep_for(600ms);
    for (auto& d : downloads) {
        EXPECT_EQ(d.reactions->load(), 1) << d.path;
    }
}

}  // namespace
}  // namespace velmora::song
