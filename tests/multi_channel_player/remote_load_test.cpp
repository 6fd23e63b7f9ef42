// Remote loads from the HTTP test server: streamed formats, throttled and
// stalled streams, error statuses and the stall monitor. The stall rule runs
// on a stepped clock here, and in real time in the tests named RealTime.

#include <gtest/gtest.h>

#include "player_harness.hpp"
#include "support/eventually.hpp"
#include "support/http_test_server.hpp"
#include "support/time_scale.hpp"

namespace velmora::multi_channel_player::test {
namespace {

using Type = MultiChannelPlayerEventType;
using testing::HttpTestServer;
using testing::ServeOptions;
using testing::ToneFormat;
using Clock = std::chrono::steady_clock;

std::string tone_bytes(const std::filesystem::path& dir, ToneFormat format,
                       const std::vector<testing::ToneSegment>& segments) {
    const auto path = dir / ("song" + DataDir::extension(format));
    testing::make_tone_file(path, format, segments);
    return testing::read_file(path);
}

std::size_t count_of(const std::vector<MultiChannelPlayerEvent>& events, Type type) {
    return static_cast<std::size_t>(std::count_if(
        events.begin(), events.end(), [&](const auto& e) { return e.event_type == type; }));
}

const std::vector<MultiChannelPlayerEventType> kLoadThenSeek{
    MultiChannelPlayerEventType::PlayRequestIdChanged, MultiChannelPlayerEventType::Loading,
    MultiChannelPlayerEventType::TimeUpdate, MultiChannelPlayerEventType::Playing,
    MultiChannelPlayerEventType::Seeked};

class RemoteLoadTest : public ::testing::Test {
  protected:
    std::unique_ptr<MultiChannelPlayer> make_player(
        std::shared_ptr<runtime::Clock> clock = runtime::system_clock()) {
        net::HttpClientSettings settings;
        settings.connect_timeout = 1000ms;
        settings.response_timeout = 1000ms;
        PlayerOptions options;
        options.watch_clock = std::move(clock);
        auto player = std::make_unique<MultiChannelPlayer>(
            "zone-1", "dev-1", false, data_.path(), std::make_shared<net::HttpClient>(settings),
            options);
        player->set_event_tx(events_.sender());
        player->init(device_.mixer(), device_.channels(), {});
        return player;
    }

    asio::awaitable<Status> load_url(MultiChannelPlayer& player, const std::string& id,
                                     const std::string& path, std::uint64_t position_ms = 0,
                                     std::chrono::seconds duration = std::chrono::seconds(20)) {
        return player.load_song(id, server_.url(path + "?sig=secret&exp=1"), duration, position_ms,
                                true);
    }

    // The events up to and including the next one of `type`.
    std::vector<MultiChannelPlayerEvent> events_until(Type type,
                                                      std::chrono::milliseconds timeout) {
        auto last = events_.wait_for(type, timeout);
        auto all = std::move(events_.skipped);
        events_.skipped.clear();
        if (last) {
            all.push_back(std::move(*last));
        }
        return all;
    }

    struct Landing {
        std::vector<MultiChannelPlayerEvent> events;  // up to Seeked
        double tone = 0;                              // the one of `tones` heard after it
    };

    // Loads "/song" from a start position and listens right after its seek.
    Landing load_from(MultiChannelPlayer& player, std::uint64_t position_ms,
                      std::chrono::seconds duration, const std::vector<double>& tones,
                      std::chrono::milliseconds timeout = 5s) {
        Landing landing;
        if (!rt_.run(load_url(player, "song", "/song", position_ms, duration)).ok()) {
            ADD_FAILURE() << "load failed";
            return landing;
        }
        landing.events = events_until(Type::Seeked, timeout);
        std::this_thread::sleep_for(150ms);
        landing.tone = dominant_tone(device_.record(300ms), 2, 0, device_.rate(), tones);
        return landing;
    }

    // Serves a 20 s song of tone segments as "/song", sent in 5 s.
    std::string serve_at_four_times_speed(ToneFormat format,
                                          const std::vector<testing::ToneSegment>& segments) {
        auto bytes = tone_bytes(data_.path(), format, segments);
        ServeOptions options;
        options.throttle_bytes_per_second = bytes.size() / 5;
        server_.serve("/song", bytes, options);
        return bytes;
    }

    // When the server sent the last byte it will send on request `index`.
    Clock::time_point last_byte_time(std::size_t index, std::uint64_t expected_bytes) {
        while (true) {
            auto requests = server_.requests();
            if (requests.size() > index && requests[index].body_bytes_sent >= expected_bytes) {
                return Clock::now();
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    Runtime rt_;
    DeviceThread device_;
    Events events_;
    DataDir data_;
    HttpTestServer server_;
};

// ---- streamed songs -----------------------------------------------------------

TEST_F(RemoteLoadTest, StreamedFormatsPlayFromTheirStartPosition) {
    for (const auto format :
         {ToneFormat::Mp3, ToneFormat::Ogg, ToneFormat::Flac, ToneFormat::Wav}) {
        SCOPED_TRACE(DataDir::extension(format));
        server_.serve("/song",
                      tone_bytes(data_.path(), format, {{440, 2.0}, {880, 2.0}, {1320, 2.0}}));
        auto player = make_player();
        const auto landing = load_from(*player, 2200, std::chrono::seconds(6), {440, 880, 1320});
        ASSERT_EQ(types_of(landing.events), kLoadThenSeek);
        EXPECT_EQ(landing.events[2].song_duration, 6000U);
        EXPECT_GE(landing.events[4].position_ms, 2200U);
        EXPECT_EQ(landing.tone, 880);
        rt_.run(player->stop());
        events_.drain();
    }
}

TEST_F(RemoteLoadTest, ThrottledStreamPlaysAsItsBytesArrive) {
    // 8 s of WAV arriving at twice its playing speed: playback starts with
    // the first 5 s (the prefetch) and goes on into the rest as it arrives.
    const auto bytes = tone_bytes(data_.path(), ToneFormat::Wav, {{440, 4.0}, {880, 4.0}});
    ServeOptions options;
    options.throttle_bytes_per_second = bytes.size() / 4;
    server_.serve("/song", bytes, options);
    auto player = make_player();
    ASSERT_TRUE(rt_.run(load_url(*player, "song", "/song", 0, std::chrono::seconds(8))).ok());
    events_until(Type::Playing, velmora::test::kEventDeadline);
    EXPECT_FALSE(server_.requests().front().finished);  // playing before the download ended
    std::this_thread::sleep_for(4600ms);
    const auto heard = device_.record(400ms);
    EXPECT_EQ(dominant_tone(heard, 2, 0, device_.rate(), {440, 880}), 880);
    EXPECT_GT(velmora::test::rms(velmora::test::channel_of(heard, 2, 0)), 0.2);
    EXPECT_EQ(count_of(events_.drain(), Type::LoadFailed), 0U);
}

TEST_F(RemoteLoadTest, ThrottledStreamsOfEveryFormatPlayLongBeforeTheirDownloadEnds) {
    // 20 s arriving at four times its playing speed: the 5 s prefetch is a
    // quarter of the body, and nothing else is waited for before playing.
    for (const auto format :
         {ToneFormat::Mp3, ToneFormat::Ogg, ToneFormat::Flac, ToneFormat::Wav}) {
        SCOPED_TRACE(DataDir::extension(format));
        const auto bytes = serve_at_four_times_speed(format, {{440, 10.0}, {880, 10.0}});
        const auto before = server_.requests().size();
        auto player = make_player();
        ASSERT_TRUE(rt_.run(load_url(*player, "song", "/song", 0, std::chrono::seconds(20))).ok());
        const auto events = events_until(Type::Playing, velmora::test::kEventDeadline);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().event_type, Type::Playing);
        const auto request = server_.requests().at(before);
        EXPECT_LT(request.body_bytes_sent, bytes.size() / 2);
        EXPECT_FALSE(request.finished);
        const auto heard = device_.record(300ms);
        EXPECT_EQ(dominant_tone(heard, 2, 0, device_.rate(), {440, 880}), 440);
        rt_.run(player->stop());
        events_.drain();
    }
}

TEST_F(RemoteLoadTest, StartPositionOfAThrottledStreamLandsOnItsSegment) {
    // The seek to 11 s of 20 waits for the bytes up to there, not for the
    // rest of the download.
    for (const auto format : {ToneFormat::Mp3, ToneFormat::Ogg}) {
        SCOPED_TRACE(DataDir::extension(format));
        serve_at_four_times_speed(format, {{440, 5.0}, {880, 5.0}, {1320, 5.0}, {1760, 5.0}});
        const auto before = server_.requests().size();
        auto player = make_player();
        const auto landing =
            load_from(*player, 11000, std::chrono::seconds(20), {440, 880, 1320, 1760}, 10s);
        ASSERT_EQ(types_of(landing.events), kLoadThenSeek);
        EXPECT_GE(landing.events.back().position_ms, 11000U);
        EXPECT_FALSE(server_.requests().at(before).finished);
        EXPECT_EQ(landing.tone, 1320);
        rt_.run(player->stop());
        events_.drain();
    }
}

TEST_F(RemoteLoadTest, DownloadedFileMeansNoRequest) {
    data_.add_song("song", {{440, 1.0}});
    server_.serve("/song", "unused");
    auto player = make_player();
    ASSERT_TRUE(rt_.run(load_url(*player, "song", "/song")).ok());
    events_until(Type::Playing, velmora::test::kEventDeadline);
    EXPECT_TRUE(server_.requests().empty());
}

// ---- failures -----------------------------------------------------------------

TEST_F(RemoteLoadTest, ErrorStatusesAndGarbageFailTheLoadAndKeepThePreviousSong) {
    TargetLog song_log("velmora_desktop_lib::song");
    data_.add_song("good", {{440, 10.0}});
    ServeOptions forbidden;
    forbidden.status = 403;
    server_.serve("/forbidden", "", forbidden);
    ServeOptions missing;
    missing.status = 404;
    server_.serve("/missing", "", missing);
    server_.serve("/garbage", testing::pattern_bytes(300000));

    auto player = make_player();
    ASSERT_TRUE(
        rt_.run(player->load_song("good", std::nullopt, std::chrono::seconds(10), 0, true)).ok());
    events_until(Type::Playing, velmora::test::kEventDeadline);

    for (const std::string path : {"/forbidden", "/missing", "/garbage"}) {
        SCOPED_TRACE(path);
        auto loaded = rt_.run(load_url(*player, "remote", path));
        ASSERT_FALSE(loaded.ok());
        if (path != "/garbage") {
            EXPECT_EQ(loaded.error(), "Failed to open HTTP stream");
        }
        const auto events = events_until(Type::LoadFailed, velmora::test::kEventDeadline);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().event_type, Type::LoadFailed);
        EXPECT_EQ(events.back().play_status, PlayStatus::Playing);  // the previous song plays on
        const auto heard = device_.record(200ms);
        EXPECT_GT(velmora::test::tone_amplitude(velmora::test::channel_of(heard, 2, 0),
                                                device_.rate(), 440),
                  0.3);
    }
    const auto log = song_log.text();
    EXPECT_NE(log.find(server_.url("/forbidden")), std::string::npos);
    EXPECT_EQ(log.find("sig=secret"), std::string::npos);
}

TEST_F(RemoteLoadTest, ServerThatNeverAnswersFailsWithinItsTimeOut) {
    ServeOptions silent;
    silent.never_answer = true;
    server_.serve("/silent", "", silent);
    auto player = make_player();
    const auto start = Clock::now();
    auto loaded = rt_.run(load_url(*player, "song", "/silent"));
    // Bounded by this player's 1 s + 1 s time-outs, not the 5 s + 5 s defaults: the bound
    // sits between the two so a loaded machine's slack cannot fail it.
    EXPECT_LT(Clock::now() - start, 8s);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), "Failed to open HTTP stream");
    const auto events = events_until(Type::LoadFailed, velmora::test::kEventDeadline);
    EXPECT_EQ(count_of(events, Type::LoadFailed), 1U);
}

// ---- the stall monitor on a stepped clock ------------------------------------------

TEST_F(RemoteLoadTest, StallAfterPlaybackStartedIsReportedOnceAndSilencesTheSongsEnd) {
    TargetLog log;
    const auto bytes = tone_bytes(data_.path(), ToneFormat::Wav, {{440, 20.0}});
    ServeOptions options;
    options.stall_at = bytes.size() * 7 / 20;  // 7 s of 20: past the 5 s prefetch
    server_.serve("/song", bytes, options);
    auto sleeper = std::make_shared<StepSleeper>();
    auto player = make_player(sleeper);

    ASSERT_TRUE(rt_.run(load_url(*player, "song", "/song")).ok());
    const auto request = *player->play_request_id();
    events_until(Type::Playing, velmora::test::kEventDeadline);
    last_byte_time(0, *options.stall_at);
    // While the 7 s that arrived play, checks find no stall.
    ASSERT_TRUE(sleeper->release(12));
    EXPECT_EQ(count_of(events_.drain(), Type::LoadFailed), 0U);
    // Played out: the zone runs dry (its position goes on over silence).
    ASSERT_TRUE(rt_.run(player->seek(6500)).ok());
    ASSERT_TRUE(velmora::test::eventually([&] { return player->get_position_ms() > 7600; }, 10s));

    // Each check must find more silence played than the one before.
    const auto dry_check = [&] {
        const auto from = player->get_position_ms();
        EXPECT_TRUE(
            velmora::test::eventually([&] { return player->get_position_ms() > from + 50; }, 5s));
        return sleeper->release(1);
    };
    for (int i = 0; i < 9; ++i) {
        ASSERT_TRUE(dry_check());  // up to 4.5 s dry: nothing yet
    }
    auto early = events_.drain();
    EXPECT_EQ(count_of(early, Type::LoadFailed), 0U);
    EXPECT_FALSE(dry_check());  // the tenth: stalled, the watch ends

    auto failed = events_until(Type::LoadFailed, velmora::test::kEventDeadline);
    ASSERT_EQ(count_of(failed, Type::LoadFailed), 1U);
    const auto& event = failed.back();
    EXPECT_EQ(event.play_request_id, request);
    EXPECT_EQ(*event.song_id, "song");
    EXPECT_EQ(event.position_ms, 0U);
    EXPECT_EQ(event.position_measured_at, 0U);
    EXPECT_FALSE(event.play_status.has_value());
    EXPECT_FALSE(event.song_duration.has_value());
    EXPECT_EQ(player->failed_play_request_id(), request);
    EXPECT_EQ(*player->current_song()->song.download_status(), song::SongDownloadStatus::Cancelled);

    // Near the end of what arrived, the cut-off song runs dry quietly.
    ASSERT_TRUE(rt_.run(player->seek(6000)).ok());
    const std::string skipped =
        "Skipping SONG_ENDED event for failed play request: " + std::to_string(request);
    for (int i = 0; i < 400 && log.count(skipped) == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(log.count(skipped), 1U);
    const auto rest = events_.drain();
    EXPECT_EQ(count_of(rest, Type::SongEnded), 0U);
    EXPECT_EQ(count_of(rest, Type::LoadFailed), 0U);
}

TEST_F(RemoteLoadTest, DroppedDownloadOfAFailedLoadEndsItsWatchQuietly) {
    // Not audio, and cut off after the prefetch: the decoder refuses it.
    ServeOptions options;
    options.stall_at = 200000;
    server_.serve("/garbage", testing::pattern_bytes(1000000), options);
    auto sleeper = std::make_shared<StepSleeper>();
    auto player = make_player(sleeper);
    auto loaded = rt_.run(load_url(*player, "song", "/garbage", 0, std::chrono::seconds(100)));
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(
        count_of(events_until(Type::LoadFailed, velmora::test::kEventDeadline), Type::LoadFailed),
        1U);
    // Its reader is gone: the first check ends the watch, no stall follows.
    EXPECT_FALSE(sleeper->release(1));
    EXPECT_FALSE(events_.next(200ms).has_value());
}

TEST_F(RemoteLoadTest, StallBeforeThePrefetchEndsTheBlockedLoadWithOneLoadFailed) {
    ServeOptions options;
    options.stall_at = 0;  // headers, then nothing
    server_.serve("/song", tone_bytes(data_.path(), ToneFormat::Mp3, {{440, 20.0}}), options);
    auto sleeper = std::make_shared<StepSleeper>();
    auto player = make_player(sleeper);
    auto pending = asio::co_spawn(rt_.pool(), load_url(*player, "song", "/song"), asio::use_future);
    ASSERT_TRUE(sleeper->wait_sleeping(velmora::test::kEventDeadline));
    ASSERT_TRUE(sleeper->release(9));
    EXPECT_EQ(pending.wait_for(100ms), std::future_status::timeout);  // still waiting for bytes
    EXPECT_FALSE(sleeper->release(1));
    ASSERT_EQ(pending.wait_for(velmora::test::kEventDeadline), std::future_status::ready);
    EXPECT_FALSE(pending.get().ok());
    const auto events = events_until(Type::LoadFailed, velmora::test::kEventDeadline);
    EXPECT_EQ(count_of(events, Type::LoadFailed), 1U);
    EXPECT_FALSE(events_.next(300ms).has_value());  // the load's own failure stays unsent
    const auto start = Clock::now();
    rt_.run(player->stop());
    EXPECT_LT(Clock::now() - start, velmora::test::scaled(1s));
}

TEST_F(RemoteLoadTest, NextLoadEndsThePreviousWatchWithoutAnEvent) {
    server_.serve("/song", tone_bytes(data_.path(), ToneFormat::Mp3, {{440, 20.0}}));
    data_.add_song("local", {{880, 2.0}});
    auto sleeper = std::make_shared<StepSleeper>();
    auto player = make_player(sleeper);
    ASSERT_TRUE(rt_.run(load_url(*player, "song", "/song")).ok());
    ASSERT_TRUE(sleeper->wait_sleeping(velmora::test::kEventDeadline));
    ASSERT_TRUE(rt_.run(player->load_song("local", std::nullopt, std::nullopt, 0, true)).ok());
    EXPECT_FALSE(sleeper->release(1));
    const auto events = events_until(Type::Playing, velmora::test::kEventDeadline);
    EXPECT_EQ(count_of(events, Type::LoadFailed), 0U);
}

// ---- real time ----------------------------------------------------------------------

TEST_F(RemoteLoadTest, RealTimeStallMidBodyGivesOneLoadFailedAndTheZoneStillAnswers) {
    // Cut off after the prefetch: the song plays what arrived, the page hears
    // of the stall exactly once, and the zone answers right after.
    const auto bytes = tone_bytes(data_.path(), ToneFormat::Mp3, {{440, 20.0}});
    ServeOptions options;
    options.stall_at = bytes.size() * 7 / 20;
    server_.serve("/song", bytes, options);
    auto player = make_player();
    auto loading = asio::co_spawn(rt_.pool(), load_url(*player, "song", "/song"), asio::use_future);
    auto events = events_until(Type::Playing, velmora::test::kEventDeadline);
    const auto playing = Clock::now();

    // The 7 s that arrived play out first; the stall counts from there.
    auto rest_of_song = events_until(Type::LoadFailed, velmora::test::kEventDeadline);
    const auto after = Clock::now() - playing;
    events.insert(events.end(), rest_of_song.begin(), rest_of_song.end());
    ASSERT_EQ(count_of(events, Type::LoadFailed), 1U);
    EXPECT_EQ(count_of(events, Type::Playing), 1U);
    EXPECT_EQ(count_of(events, Type::SongEnded), 0U);
    // Nearly 7 s of audio, then ten dry checks: the first may come at once
    // after the audio ran out, so 4.5 to 5.5 s of silence.
    EXPECT_GE(after, 10500ms);
    EXPECT_LE(after, 11500ms + velmora::test::scaled(3000ms));
    ASSERT_EQ(loading.wait_for(velmora::test::kEventDeadline), std::future_status::ready);
    (void)loading.get();

    const auto start = Clock::now();
    rt_.run(player->stop());
    EXPECT_LT(Clock::now() - start, velmora::test::scaled(1s));
    const auto rest = events_until(Type::LoadFailed, 1500ms);
    EXPECT_EQ(count_of(rest, Type::LoadFailed), 0U);
    EXPECT_EQ(count_of(rest, Type::SongEnded), 0U);
}

TEST_F(RemoteLoadTest, RealTimeTrickleTooSlowForPlayingGivesOneLoadFailed) {
    // 1.5 KB/s for a 192 kb/s song: bytes never stop, audio always runs out.
    const auto bytes = tone_bytes(data_.path(), ToneFormat::Mp3, {{440, 20.0}});
    ServeOptions options;
    options.throttle_bytes_per_second = 1500;
    server_.serve("/song", bytes, options);
    auto player = make_player();
    auto loading = asio::co_spawn(rt_.pool(), load_url(*player, "song", "/song"), asio::use_future);
    auto events = events_until(Type::Playing, 10s);
    ASSERT_EQ(count_of(events, Type::Playing), 1U);
    const auto request = *player->play_request_id();

    auto failed = events_until(Type::LoadFailed, 15s);
    ASSERT_EQ(count_of(failed, Type::LoadFailed), 1U);
    EXPECT_EQ(failed.back().play_request_id, request);
    EXPECT_LT(server_.requests().front().body_bytes_sent, bytes.size() / 4);
    ASSERT_EQ(loading.wait_for(1s), std::future_status::ready);
    (void)loading.get();
    EXPECT_FALSE(events_.next(1500ms).has_value());  // nor a SongEnded after it
}

TEST_F(RemoteLoadTest, ALoadReplacedByTheNextEndsWithoutAnEvent) {
    // The first load waits for its prefetch from a server that sends
    // nothing; the next load takes the zone.
    ServeOptions silent;
    silent.stall_at = 0;
    server_.serve("/silent", tone_bytes(data_.path(), ToneFormat::Mp3, {{440, 20.0}}), silent);
    data_.add_song("local", {{880, 2.0}});
    auto player = make_player();
    auto first =
        asio::co_spawn(rt_.pool(), load_url(*player, "first", "/silent"), asio::use_future);
    ASSERT_TRUE(server_.wait_for_requests(1, 5s));
    const auto first_events = events_until(Type::Loading, 2s);
    ASSERT_EQ(count_of(first_events, Type::Loading), 1U);
    const auto first_request = *player->play_request_id();

    player->cancel_download_in_progress();  // what the next load command does first
    ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(first.get().ok()) << "a replaced load is no failure";
    ASSERT_TRUE(rt_.run(player->load_song("local", std::nullopt, std::nullopt, 0, true)).ok());
    const auto events = events_until(Type::Playing, 2s);
    EXPECT_EQ(count_of(events, Type::LoadFailed), 0U);
    EXPECT_EQ(count_of(events, Type::Playing), 1U);
    for (const auto& event : events) {
        EXPECT_NE(event.play_request_id, first_request) << "an event of the replaced load";
    }
}

TEST_F(RemoteLoadTest, RealTimeHeadersThenNothingGivesOneLoadFailed) {
    ServeOptions options;
    options.stall_at = 0;
    server_.serve("/song", tone_bytes(data_.path(), ToneFormat::Mp3, {{440, 20.0}}), options);
    auto player = make_player();
    const auto start = Clock::now();
    auto loaded = rt_.run(load_url(*player, "song", "/song"));
    EXPECT_FALSE(loaded.ok());
    EXPECT_LE(Clock::now() - start, 5000ms + velmora::test::scaled(1500ms));
    const auto events = events_until(Type::LoadFailed, velmora::test::kEventDeadline);
    EXPECT_EQ(count_of(events, Type::LoadFailed), 1U);
    EXPECT_FALSE(events_.next(500ms).has_value());
    const auto stop_start = Clock::now();
    rt_.run(player->stop());
    EXPECT_LT(Clock::now() - stop_start, velmora::test::scaled(1s));
}

}  // namespace
}  // namespace velmora::multi_channel_player::test
