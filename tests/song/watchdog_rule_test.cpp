/*
 * Checks when a download counts as stalled, cancelled or completed, first on StallRule alone and
 * then on the whole watch_download coroutine. A case is a list of readings that is played back one
 * per check, while the injected clock adds up the sleeps instead of waiting. The coroutine runs to
 * its end on a local io_context in the calling thread, and its outcome, the number of checks, the
 * virtual time and the callbacks come back in one Run. Since the last reading repeats, a list has
 * to end in one that finishes the watch, at once or through repetition; otherwise the run would
 * not return.
 */
#include <gtest/gtest.h>

#include <deque>
#include <future>

#include "logging/logger.hpp"
#include "song/download_watchdog.hpp"

namespace velmora::song {
namespace {

using namespace std::chrono_literals;

// Virtual time: each sleep returns at once and advances the clock.
class InstantSleeper final : public runtime::SystemClock {
  public:
    // Finishes without arming a timer, so a watch of several seconds costs no real time. The sum
    // is kept in whole milliseconds.
    asio::awaitable<void> sleep_for(std::chrono::nanoseconds period) override {
        elapsed += std::chrono::duration_cast<std::chrono::milliseconds>(period);
        co_return;
    }
    std::chrono::milliseconds elapsed{0};
};

// Leaves status and starved_frames as WatchReading sets them. playing() adds the frames, which
// brings in the rule for a song that is being played.
WatchReading progress(Duration value, std::uint64_t bytes = 0) {
    WatchReading reading;
    reading.progress = value;
    reading.downloaded_bytes = bytes;
    return reading;
}

// A reading of a song that plays: its bytes and the silence it ran dry for.
WatchReading playing(std::uint64_t bytes, std::uint64_t starved, Duration value = 10s) {
    WatchReading reading = progress(value, bytes);
    reading.starved_frames = starved;
    return reading;
}

// Readings whose bytes and starved frames grow by the given steps each check.
std::vector<WatchReading> playing_run(std::size_t checks, std::uint64_t byte_step,
                                      std::uint64_t starved_step, std::uint64_t starved_from = 0) {
    std::vector<WatchReading> readings;
    // Starts at 1, so the first reading already carries one step. With steps of 1500 and 4000 the
    // third reading has 4500 bytes, 12000 starved frames on top of starved_from, and a progress of
    // 14.5 s. With a byte step of 0 the progress stays at 10 s.
    for (std::uint64_t i = 1; i <= checks; ++i) {
        readings.push_back(playing(i * byte_step, starved_from + i * starved_step,
                                   10s + std::chrono::milliseconds(i * byte_step)));
    }
    return readings;
}

struct Scripted {
    std::vector<WatchReading> readings;  // the last one repeats
    std::size_t checks = 0;
    WatchReading operator()() {
        // The index stops at the last entry while checks goes on counting. The list must not be
        // empty, because size() - 1 would then wrap around.
        const auto& reading = readings[std::min(checks, readings.size() - 1)];
        ++checks;
        return reading;
    }
};

struct Run {
    WatchOutcome outcome;
    std::size_t checks;
    std::chrono::milliseconds elapsed;
    std::vector<WatchOutcome> reactions;
};

Run watch(std::vector<WatchReading> readings, Duration duration = 200s) {
    auto sleeper = std::make_shared<InstantSleeper>();
    // Shared between the coroutine's reader and this function: a script captured by value would
    // count the checks in a copy, and script->checks would stay 0 here.
    auto script = std::make_shared<Scripted>(Scripted{std::move(readings)});
    WatchOptions options{"song-1", duration, "song", sleeper, {}};
    std::vector<WatchOutcome> reactions;
    asio::io_context io;
    auto outcome = asio::co_spawn(io,
                                  watch_download([script] { return (*script)(); }, options,
                                                 [&](WatchOutcome o) { reactions.push_back(o); }),
                                  asio::use_future);
    // The coroutine makes progress only inside run(), so outcome.get() has to come after it;
    // before it, the call would block forever.
    io.run();
    return {outcome.get(), script->checks, sleeper->elapsed, reactions};
}

StallRule rule(Duration duration = 200s) {
    return StallRule("song-1", duration, logging::logger("song"));
}

TEST(StallRule, TenthCheckWithoutAdvanceIsAStall) {
    auto r = rule();
    // The first reading counts as an advance and sets the mark. Nine equal readings after it make
    // 9 * 500 = 4500 ms, and the tenth reaches 5000 ms, the limit.
    EXPECT_FALSE(r.check(progress(10s)));
    for (int i = 1; i <= 9; ++i) {
        EXPECT_FALSE(r.check(progress(10s))) << "check " << i;
    }
    EXPECT_EQ(r.stalled_ms(), 4500);
    EXPECT_EQ(r.check(progress(10s)), WatchOutcome::Stalled);
    EXPECT_EQ(r.stalled_ms(), 5000);
}

TEST(StallRule, AnAdvanceResetsTheCountAndASmallerReadingDoesNot) {
    auto r = rule();
    EXPECT_FALSE(r.check(progress(10s)));
    EXPECT_FALSE(r.check(progress(10s)));
    EXPECT_FALSE(r.check(progress(10s)));
    EXPECT_EQ(r.stalled_ms(), 1000);
    EXPECT_FALSE(r.check(progress(11s)));
    EXPECT_EQ(r.stalled_ms(), 0);
    // Falling from 11 s to 9 s counts as a check without advance, yet 9 s becomes the new mark.
    // That is why 9.5 s then resets the count although it is still below 11 s.
    EXPECT_FALSE(r.check(progress(9s)));
    EXPECT_EQ(r.stalled_ms(), 500);
    EXPECT_EQ(r.last_progress(), Duration(9s));
    EXPECT_FALSE(r.check(progress(9500ms)));  // above the new last reading
    EXPECT_EQ(r.stalled_ms(), 0);
}

TEST(DownloadWatch, EndsByItsRule) {
    WatchReading cancelled = progress(10s);
    cancelled.status = SongDownloadStatus::Cancelled;
    // The progress has reached the duration but the status cannot be read: the watch must ignore
    // the status and still complete.
    WatchReading unreadable_status = progress(200s);
    unreadable_status.status = error("Failed to acquire lock on download_status");

    const struct {
        const char* name;
        std::vector<WatchReading> readings;
        Duration duration;
        WatchOutcome outcome;
        // A steady stall takes 11 checks, one to set the mark and ten without advance; after
        // advances up to 3 s it takes 3 + 10 = 13. A progress of 0 never advances on anything, so
        // its first check already counts and 10 are enough.
        std::size_t checks;
    } cases[] = {
        {"cancelled", {progress(1s), progress(2s), cancelled}, 200s, WatchOutcome::Cancelled, 3},
        {"reaches the duration",
         {progress(1s), progress(199999ms), progress(200s)},
         200s,
         WatchOutcome::Completed,
         3},
        {"fractions of a ms do not count",
         {progress(200s - 1ns), progress(200s)},
         200s,
         WatchOutcome::Completed,
         2},
        {"no duration", {progress(0s)}, 0s, WatchOutcome::Completed, 1},
        {"status unreadable is passed over", {unreadable_status}, 200s, WatchOutcome::Completed, 1},
        {"steady stall", {progress(10s)}, 200s, WatchOutcome::Stalled, 11},
        {"stall after advancing",
         {progress(1s), progress(2s), progress(3s), progress(3s)},
         200s,
         WatchOutcome::Stalled,
         13},
        {"headers then nothing", {progress(0s, 0)}, 200s, WatchOutcome::Stalled, 10},
    };
    for (const auto& c : cases) {
        const auto run = watch(c.readings, c.duration);
        EXPECT_EQ(run.outcome, c.outcome) << c.name;
        EXPECT_EQ(run.checks, c.checks) << c.name;
        // The virtual time includes a period for the last check as well: 11 checks make 5500 ms.
        EXPECT_EQ(run.elapsed, 500ms * c.checks) << c.name << ": one check per 500 ms";
        // The callback must be called exactly once, with the same outcome that the coroutine
        // returns.
        EXPECT_EQ(run.reactions, std::vector<WatchOutcome>{c.outcome}) << c.name;
    }
}

TEST(DownloadWatch, WhilePlayingOnlyRunningDryCounts) {
    // Twenty checks bring no bytes and no progress, twice what the plain rule allows, but no
    // starved frames either, so the watch goes on to the reading that completes it at check 21.
    auto completed = playing_run(20, 0, 0);
    completed.push_back(progress(200s));
    const struct {
        const char* name;
        std::vector<WatchReading> readings;
        WatchOutcome outcome;
        std::size_t checks;
    } cases[] = {
        // Bytes keep coming, but too slowly: the zone plays silence.
        {"trickle", playing_run(30, 1500, 4000), WatchOutcome::Stalled, 10},
        // The download stopped while seconds of audio were buffered: they
        // play out first.
        {"buffered audio plays out", completed, WatchOutcome::Completed, 21},
        {"dry now and then",
         [] {
             auto r = playing_run(8, 1500, 4000);
             r.push_back(playing(20000, 32000));  // one check with audio all the way
             // The first eight readings end at 32000 starved frames and the ninth repeats that
             // number, which resets the count. Going on from 32000 makes the next reading a rise
             // of 4000 again, so ten dry checks follow and the stall comes at 9 + 10 = 19.
             auto more = playing_run(10, 1500, 4000, 32000);
             r.insert(r.end(), more.begin(), more.end());
             return r;
         }(),
         WatchOutcome::Stalled, 19},
    };
    for (const auto& c : cases) {
        const auto run = watch(c.readings);
        EXPECT_EQ(run.outcome, c.outcome) << c.name;
        EXPECT_EQ(run.checks, c.checks) << c.name;
    }
}

TEST(DownloadWatch, BytesDecideWhileProgressIsUnderFiveMs) {
    // No Content-Length: progress stays 0 while bytes keep arriving.
    std::vector<WatchReading> delivering;
    // Thirty checks at zero progress are three times the stall limit, so only the growing byte
    // count can keep this watch going.
    for (std::uint64_t i = 1; i <= 30; ++i) {
        delivering.push_back(progress(0s, i * 1000));
    }
    delivering.push_back(progress(200s, 31000));  // completion sets the full duration
    auto run = watch(delivering);
    EXPECT_EQ(run.outcome, WatchOutcome::Completed);
    EXPECT_EQ(run.checks, 31u);

    // Bytes that stop arriving end the watch as a stall, ten checks later.
    run = watch({progress(0s, 1000), progress(0s, 2000), progress(5ms, 2000)});
    EXPECT_EQ(run.outcome, WatchOutcome::Stalled);
    EXPECT_EQ(run.checks, 12u);

    // An unreadable progress falls back on the bytes as well.
    WatchReading unreadable;
    unreadable.progress = error("Failed to acquire lock on download_progress");
    // The byte count of this repeated reading does not change, so the watch ends as a stall
    // instead of running on without a readable progress.
    run = watch({unreadable});
    EXPECT_EQ(run.outcome, WatchOutcome::Stalled);
}

}  // namespace
}  // namespace velmora::song
