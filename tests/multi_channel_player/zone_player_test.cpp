// The zone player on a real mixer rendered in real time by a device thread:
// state and transport, channels, loading downloaded songs, end of song and
// restore after an interruption.

#include <gtest/gtest.h>

#include <functional>

#include "multi_channel_player/source_stages.hpp"
#include "player_harness.hpp"

namespace velmora::multi_channel_player::test {
namespace {

using Type = MultiChannelPlayerEventType;
using testing::ToneSegment;

// A JSON event with its wall-clock reading replaced, for exact comparison.
nlohmann::ordered_json stable_json(const MultiChannelPlayerEvent& event) {
    auto json = to_json(event);
    // A reading of 0 is left as it is, because events that carry no measured position, such as
    // SongEnded, report 0. Any other value becomes the text "now", so the exact comparisons still
    // tell the two kinds apart.
    if (json["positionMeasuredAt"].get<std::uint64_t>() != 0) {
        json["positionMeasuredAt"] = "now";
    }
    return json;
}

// The fixture joins a player to a device thread that renders its mixer, a queue that receives its
// events and a directory of test songs. Players are locals of the test body, so they are destroyed
// before these members, which they use while they live.
class ZonePlayerTest : public ::testing::Test {
  protected:
    std::unique_ptr<MultiChannelPlayer> make_player(bool advanced = false,
                                                    std::vector<std::uint16_t> channels = {},
                                                    bool initialise = true) {
        auto player = std::make_unique<MultiChannelPlayer>(
            "zone-1", "dev-1", advanced, data_.path(), std::make_shared<net::HttpClient>());
        // The sender has to be set before init: on an advanced zone init itself sends
        // ChannelVolumesChanged, and tests wait for that event.
        player->set_event_tx(events_.sender());
        // A player that skips init has no sink, and its loads and seeks then fail with an error.
        if (initialise) {
            player->init(device_.mixer(), device_.channels(), channels);
        }
        return player;
    }

    // The default duration is what the caller claims, not what the file holds. Events therefore
    // report 3000 ms for a song of 10 s as well as for one of 0.4 s, and tests that expect 3000
    // rely on this default.
    Status load(MultiChannelPlayer& player, const std::string& id, std::uint64_t position_ms = 0,
                bool autoplay = true, std::optional<std::string> url = std::nullopt,
                std::optional<Duration> duration = std::chrono::seconds(3)) {
        return rt_.run(player.load_song(id, std::move(url), duration, position_ms, autoplay));
    }

    // The events of a load up to and including its final one.
    std::vector<MultiChannelPlayerEvent> load_events(Type last) {
        // Events passed over while waiting for the last one are collected in events_.skipped, and
        // the final event is added behind them to give the list in arrival order. Events still
        // queued from earlier steps would end up in it too, so a test that compares the whole list
        // must start from an empty queue.
        auto final_event = events_.wait_for(last);
        // A fatal assertion cannot be used in a function that returns a value. On a timeout the
        // test is marked as failed and the caller gets the events that did arrive.
        EXPECT_TRUE(final_event.has_value());
        auto all = std::move(events_.skipped);
        events_.skipped.clear();
        if (final_event) {
            all.push_back(std::move(*final_event));
        }
        return all;
    }

    // Takes up to 100 recordings of 50 ms, about 5 s of audio, and returns at the first whose RMS
    // lies on the wanted side of 0.05. A sine of amplitude 0.5 has an RMS near 0.35, and one
    // turned down to 0.2 still has 0.14, so both count as sounding. It serves for silence as well,
    // since a change need not be audible in the first recording.
    void wait_until_sounding(bool sounding, std::uint16_t channel = 0) {
        for (int i = 0; i < 100; ++i) {
            const auto tail = device_.record(50ms);
            const auto samples = velmora::test::channel_of(tail, device_.channels(), channel);
            if ((velmora::test::rms(samples) > 0.05) == sounding) {
                return;
            }
        }
        ADD_FAILURE() << "channel " << channel << " never became "
                      << (sounding ? "loud" : "silent");
    }

    Runtime rt_;
    DeviceThread device_;
    Events events_;
    DataDir data_;
};

// ---- fresh players -----------------------------------------------------------

TEST_F(ZonePlayerTest, FreshInitialisedPlayerAnswersWithoutASong) {
    auto player = make_player();
    EXPECT_FLOAT_EQ(player->get_volume(), 1.0F);
    EXPECT_EQ(player->position_ms(), 0U);
    // With no source, play has nothing to start and sends nothing, whereas the pause below still
    // reports Paused with the status Stopped.
    player->play();
    EXPECT_FALSE(events_.next(50ms).has_value());

    player->pause();
    auto paused = events_.next();
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->event_type, Type::Paused);
    EXPECT_EQ(paused->play_status, PlayStatus::Stopped);

    // A seek with a sink but no source succeeds as a no-op. Without a sink it is an error.
    EXPECT_TRUE(rt_.run(player->seek(1500)).ok());
    EXPECT_FALSE(events_.next(50ms).has_value());

    rt_.run(player->stop());
    auto stopped = events_.next();
    ASSERT_TRUE(stopped);
    const auto expected = nlohmann::ordered_json::parse(R"({
        "playerId": "zone-1", "deviceId": "dev-1", "channelData": [], "songId": "",
        "playRequestId": 0, "eventType": "Stopped", "positionMs": 0,
        "positionMeasuredAt": "now", "playStatus": 1, "songDuration": null})");
    // Comparing the dumped text of ordered JSON checks the order of the keys as well as their
    // values. The "now" also proves that Stopped carries a real clock reading.
    EXPECT_EQ(stable_json(*stopped).dump(), expected.dump());
}

TEST_F(ZonePlayerTest, PlayerWithoutSinkRefusesAndStaysQuiet) {
    auto player = make_player(false, {}, /*initialise=*/false);
    player->pause();
    rt_.run(player->stop());
    auto seeked = rt_.run(player->seek(10));
    ASSERT_FALSE(seeked.ok());
    EXPECT_EQ(seeked.error(), "Sink not initialized");
    auto loaded = load(*player, "song");
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), "Sink not initialized");
    // The load was refused before it took a request id or recorded the song, so the player still
    // looks unused. A load that fails later, for want of an event sender, does leave its song id
    // behind.
    EXPECT_FALSE(player->play_request_id().has_value());
    EXPECT_EQ(*player->current_song_id(), "");
    EXPECT_FALSE(events_.next(50ms).has_value());
    // No sink means no status at all, which callers must tell apart from Stopped, the status of an
    // initialised player without a song.
    EXPECT_FALSE(player->current_play_status().has_value());
}

// ---- channels -----------------------------------------------------------------

TEST_F(ZonePlayerTest, AdvancedInitBuildsTheChannelTableOnce) {
    // The device is declared before the player so that it is destroyed after it.
    DeviceThread quad(4);
    MultiChannelPlayer player("zone-1", "dev-1", true, data_.path(), nullptr);
    player.set_event_tx(events_.sender());
    // The list holds a channel beyond the device and a duplicate. On 4 channels, 7 is dropped and
    // the second 3 changes nothing, which leaves channels 1 and 3 enabled at full volume and 0 and
    // 2 disabled at zero.
    player.init(quad.mixer(), 4, {1, 3, 7, 3});
    const std::vector<ChannelData> table{{0.0F, false}, {1.0F, true}, {0.0F, false}, {1.0F, true}};
    EXPECT_EQ(player.channel_data(), table);
    EXPECT_EQ(player.channel_volumes(), (std::vector<float>{0.0F, 1.0F, 0.0F, 1.0F}));
    auto changed = events_.next();
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->event_type, Type::ChannelVolumesChanged);
    EXPECT_EQ(changed->play_status, PlayStatus::Stopped);
    EXPECT_EQ(changed->channel_data, table);

    // The second init asks for two channels with only channel 0 enabled. The table and the count
    // of 4 from the first call stand, and no second ChannelVolumesChanged is sent.
    player.init(device_.mixer(), 2, {0});
    EXPECT_EQ(player.channel_data(), table);
    EXPECT_EQ(player.channel_count(), 4);
    EXPECT_FALSE(events_.next(50ms).has_value());
}

TEST_F(ZonePlayerTest, ChannelVolumeWritesAndOutOfRangeChannels) {
    TargetLog log;
    // A zone that is not advanced keeps no channel table even when it is given channels, so
    // setting a channel's volume on it changes nothing and sends nothing.
    auto simple = make_player(false, {0, 1});
    simple->set_channel_volume(0, 0.5F, true);
    EXPECT_TRUE(simple->channel_data().empty());
    EXPECT_FALSE(events_.next(50ms).has_value());

    auto player = make_player(true, {0, 1});
    ASSERT_TRUE(events_.next());  // init's ChannelVolumesChanged
    struct Step {
        std::uint16_t channel;
        float volume;
        bool enabled;
        ChannelData expected;
    };
    // The steps run on one player, each starting from what the last one left. The third shows that
    // a disabled channel can be enabled again at a new volume.
    for (const auto& step : {Step{1, 0.5F, true, {0.5F, true}}, Step{1, 0.0F, false, {0.0F, false}},
                             Step{1, 0.7F, true, {0.7F, true}}}) {
        player->set_channel_volume(step.channel, step.volume, step.enabled);
        EXPECT_EQ(player->channel_data()[1], step.expected);
        EXPECT_FLOAT_EQ(player->channel_volumes()[1], step.expected.volume);
        auto event = events_.next();
        ASSERT_TRUE(event);
        EXPECT_EQ(event->event_type, Type::ChannelVolumesChanged);
        EXPECT_EQ((*event->channel_data)[1], step.expected);
    }

    // A channel the device does not have: logged, nothing changes, no event.
    player->set_channel_volume(9, 1.0F, true);
    EXPECT_EQ(player->channel_data().size(), 2U);
    EXPECT_FALSE(events_.next(50ms).has_value());
    EXPECT_EQ(log.count("Ignoring channel 9"), 1U);
    player->set_channel_volume(0, 0.25F, true);  // and the player still works
    EXPECT_TRUE(events_.next().has_value());
}

// ---- loading a downloaded song ----------------------------------------------------

TEST_F(ZonePlayerTest, LocalLoadSendsItsEventsInOrderAndPlaysFromTheStartPosition) {
    // Each second has its own tone, so the pitch heard tells the position: a start at 1000 ms
    // falls exactly on the beginning of the 880 Hz part.
    data_.add_song("song-a", {{440, 1.0}, {880, 1.0}, {1320, 1.0}});
    auto player = make_player();
    // A URL is passed although the song is on disk. The load succeeds and the disk file's own tone
    // is heard below, so the local copy takes precedence.
    ASSERT_TRUE(load(*player, "song-a", 1000, true, "http://127.0.0.1:9/never?sig=x").ok());
    // With a start position other than zero, Seeked follows Playing and closes the load, so it is
    // the event to wait for.
    const auto events = load_events(Type::Seeked);
    ASSERT_EQ(types_of(events), (std::vector<Type>{Type::PlayRequestIdChanged, Type::Loading,
                                                   Type::TimeUpdate, Type::Playing, Type::Seeked}));
    const std::uint64_t id = *player->play_request_id();
    EXPECT_GT(id, 0U);
    auto json = [&](std::size_t i) {
        auto j = stable_json(events[i]);
        // The request id differs from load to load. It is first checked against the player's own
        // id and then replaced by a fixed word so that the rest can be compared as text.
        EXPECT_EQ(j["playRequestId"].get<std::uint64_t>(), id);
        j["playRequestId"] = "id";
        return j.dump();
    };
    EXPECT_EQ(
        json(0),
        R"({"playerId":"zone-1","deviceId":"dev-1","channelData":[],"songId":"song-a","playRequestId":"id","eventType":"PlayRequestIdChanged","positionMs":0,"positionMeasuredAt":"now","playStatus":1,"songDuration":null})");
    EXPECT_EQ(
        json(1),
        R"({"playerId":"zone-1","deviceId":"dev-1","channelData":[],"songId":"song-a","playRequestId":"id","eventType":"Loading","positionMs":0,"positionMeasuredAt":"now","playStatus":4,"songDuration":null})");
    // The duration given to the load first appears here, 3 s as 3000, while the two events before
    // it still say null. In turn TimeUpdate leaves out the channel data and the play status.
    EXPECT_EQ(
        json(2),
        R"({"playerId":"zone-1","deviceId":"dev-1","channelData":null,"songId":"song-a","playRequestId":"id","eventType":"TimeUpdate","positionMs":0,"positionMeasuredAt":"now","playStatus":null,"songDuration":3000})");
    EXPECT_EQ(events[3].play_status, PlayStatus::Playing);
    EXPECT_EQ(events[4].play_status, PlayStatus::Playing);
    // The song is already running when Seeked is measured, so the position may have moved on a
    // little from 1000 ms.
    EXPECT_GE(events[4].position_ms, 1000U);
    EXPECT_LT(events[4].position_ms, 1100U);

    // The segment at the start position sounds.
    wait_until_sounding(true);
    // The recording has to end before the song reaches 2000 ms, where the 1320 Hz part begins.
    const auto heard = device_.record(300ms);
    EXPECT_EQ(dominant_tone(heard, 2, 0, device_.rate(), {440, 880, 1320}), 880);
}

TEST_F(ZonePlayerTest, LoadWithoutAutoplayReportsPausedWithItsDuration) {
    data_.add_song("song-a", {{440, 1.0}});
    auto player = make_player();
    // Both loads go through the same player, so the second also proves that the 183000 ms of the
    // first do not carry over to a song of unknown duration.
    for (const auto& [duration, expected] :
         std::vector<std::pair<std::optional<Duration>, std::optional<std::uint64_t>>>{
             {std::chrono::seconds(183), 183000}, {std::nullopt, std::nullopt}}) {
        ASSERT_TRUE(load(*player, "song-a", 0, false, std::nullopt, duration).ok());
        const auto events = load_events(Type::Paused);
        ASSERT_EQ(types_of(events), (std::vector<Type>{Type::PlayRequestIdChanged, Type::Loading,
                                                       Type::TimeUpdate, Type::Paused}));
        // An unknown duration is 0 in TimeUpdate but stays empty in Paused, so a reader of
        // TimeUpdate must not take 0 for a real length.
        EXPECT_EQ(events[2].song_duration, expected.value_or(0));
        EXPECT_EQ(events[3].play_status, PlayStatus::Paused);
        EXPECT_EQ(events[3].song_duration, expected);
    }
    EXPECT_FALSE(events_.next(100ms).has_value());  // paused: no TimeUpdate, no Seeked
}

TEST_F(ZonePlayerTest, LoadFailuresReportLoadFailedAndKeepThePreviousSongPlaying) {
    // This song has to outlast all three failing loads, since each round expects it to be still
    // sounding.
    data_.add_song("good", {{440, 5.0}});
    data_.add_raw("garbage", std::string(4096, 'x'));
    auto player = make_player();
    ASSERT_TRUE(load(*player, "good").ok());
    load_events(Type::Playing);
    wait_until_sounding(true);

    struct Case {
        std::string id;
        std::string error_part;
    };
    // An id that cannot be a file name is never looked up on disk: without a
    // URL the load fails as for any song that was not downloaded.
    for (const auto& c : {Case{"garbage", ""}, Case{"missing", "No signed URL"},
                          Case{"../songs/good", "No signed URL"}}) {
        SCOPED_TRACE(c.id);
        auto loaded = load(*player, c.id);
        ASSERT_FALSE(loaded.ok());
        if (!c.error_part.empty()) {
            // A non-empty error_part must equal the whole message, not just occur in it. For the
            // undecodable file the wording is left open.
            EXPECT_EQ(loaded.error(), c.error_part);
        }
        const auto events = load_events(Type::LoadFailed);
        // Just the last event is compared, because the song that plays on may add events of its
        // own before it.
        ASSERT_EQ(types_of(events).back(), Type::LoadFailed);
        const auto& failed = events.back();
        EXPECT_EQ(*failed.song_id, c.id);
        // The failed load has already taken a new request id and reports its own song id, even
        // though the status beside them describes the older source that still sounds.
        EXPECT_EQ(failed.play_request_id, *player->play_request_id());
        EXPECT_EQ(failed.play_status, PlayStatus::Playing);  // the previous source still plays
        EXPECT_EQ(failed.song_duration, 3000U);
        wait_until_sounding(true);
    }
}

TEST_F(ZonePlayerTest, LoadWithoutEventSenderFailsWithoutEvents) {
    data_.add_song("song-a", {{440, 1.0}});
    MultiChannelPlayer player("zone-1", "dev-1", false, data_.path(), nullptr);
    player.init(device_.mixer(), 2, {});
    auto loaded = load(player, "song-a");
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), "Event tx not initialized");
    // The song id was recorded before the missing sender stopped the load, so a failed load can
    // leave a current song that never played.
    EXPECT_EQ(*player.current_song_id(), "song-a");
}

TEST_F(ZonePlayerTest, NotifyWithTheReceiverGoneLogsEachEventAndGoesOn) {
    TargetLog log;
    auto player = make_player();
    events_.close_receiver();
    player->pause();
    player->pause();
    // Pause sends Paused even without a source, so two calls make two failed sends. Each is
    // logged, with no merging of equal messages.
    EXPECT_EQ(log.count("Failed to send PlayerEvent: channel closed"), 2U);
}

// ---- state x operation ---------------------------------------------------------

enum class ZoneState { NoSink, NoSource, Playing, Paused, StoppedWhilePlaying, StoppedWhilePaused };

// One row of the table. An empty event field means that nothing may arrive within 100 ms, and an
// empty after_play means that the player has no status because it has no sink.
struct TransportCase {
    ZoneState setup;
    std::optional<Type> play_event;  // what play() sends, and then the status
    std::optional<PlayStatus> after_play;
    std::optional<Type> pause_event;  // what pause() sends (after a fresh setup)
    std::optional<PlayStatus> pause_status;
    bool seek_sends;  // a seek of a live source sends Seeked
    bool sounds_after_play;
};

class TransportTable : public ZonePlayerTest,
                       public ::testing::WithParamInterface<std::tuple<TransportCase, bool>> {
  protected:
    // Brings a new player into the given state and returns it with the event queue emptied, so
    // that the next event belongs to the operation under test. The test must have added "song" to
    // the data directory first.
    std::unique_ptr<MultiChannelPlayer> prepare(ZoneState setup, bool advanced) {
        auto player = make_player(
            advanced, advanced ? std::vector<std::uint16_t>{0, 1} : std::vector<std::uint16_t>{},
            setup != ZoneState::NoSink);
        if (setup != ZoneState::NoSink && setup != ZoneState::NoSource) {
            const bool playing =
                setup == ZoneState::Playing || setup == ZoneState::StoppedWhilePlaying;
            EXPECT_TRUE(load(*player, "song", 0, playing).ok());
            load_events(playing ? Type::Playing : Type::Paused);
            if (setup == ZoneState::StoppedWhilePlaying || setup == ZoneState::StoppedWhilePaused) {
                rt_.run(player->stop());
                // Waiting for Stopped here keeps it from arriving late and being taken for the
                // answer to play or pause.
                load_events(Type::Stopped);
            }
        }
        // This also discards the ChannelVolumesChanged that init sends on an advanced zone.
        events_.drain();
        return player;
    }
};

TEST_P(TransportTable, OperationsFollowTheState) {
    const auto& [c, advanced] = GetParam();
    data_.add_song("song", {{440, 10.0}});

    auto player = prepare(c.setup, advanced);
    player->set_volume(0.5F);
    // Without a source the zone keeps the volume for its next one.
    EXPECT_FLOAT_EQ(player->get_volume(), 0.5F);
    player->set_volume(1.0F);

    player->play();
    // An expected event gets the full deadline, and an expected silence is given 100 ms, which
    // keeps the rows without an event quick.
    auto played = events_.next(c.play_event ? velmora::test::kEventDeadline : 100ms);
    EXPECT_EQ(played ? std::optional(played->event_type) : std::nullopt, c.play_event);
    EXPECT_EQ(player->current_play_status(), c.after_play);
    if (c.sounds_after_play) {
        wait_until_sounding(true);
    } else if (c.setup != ZoneState::NoSink) {
        wait_until_sounding(false);
    }

    // Play may have changed the state, so pause gets a newly prepared player. The new one is built
    // while the first still exists, and the assignment destroys the first one afterwards.
    player = prepare(c.setup, advanced);
    player->pause();
    auto paused = events_.next(c.pause_event ? velmora::test::kEventDeadline : 100ms);
    EXPECT_EQ(paused ? std::optional(paused->event_type) : std::nullopt, c.pause_event);
    if (paused) {
        EXPECT_EQ(paused->play_status, c.pause_status);
    }

    // The seek follows the pause, so a live source is paused in every row that expects Seeked.
    // That is why the position can be compared with exactly 2500 instead of a range.
    auto seeked = rt_.run(player->seek(2500));
    EXPECT_EQ(seeked.ok(), c.setup != ZoneState::NoSink);
    auto seek_event = events_.next(c.seek_sends ? velmora::test::kEventDeadline : 100ms);
    EXPECT_EQ(seek_event.has_value(), c.seek_sends);
    if (seek_event) {
        EXPECT_EQ(seek_event->event_type, Type::Seeked);
        EXPECT_EQ(seek_event->position_ms, 2500U);
    }
    if (c.setup == ZoneState::StoppedWhilePlaying || c.setup == ZoneState::StoppedWhilePaused) {
        // The seek to 2500 succeeded but left no trace: after a stop there is no source to move,
        // and the position stays 0.
        EXPECT_EQ(player->position_ms(), 0U);
        EXPECT_EQ(*player->current_song_id(), "");
    }
}

const auto kStopped = PlayStatus::Stopped;
const auto kPlaying = PlayStatus::Playing;
const auto kPaused = PlayStatus::Paused;

// Six rows, each run for a plain and an advanced zone, give 12 tests with the same expectations in
// both modes.
INSTANTIATE_TEST_SUITE_P(
    ZonePlayer, TransportTable,
    ::testing::Combine(
        ::testing::Values(
            TransportCase{ZoneState::NoSink, {}, {}, {}, {}, false, false},
            TransportCase{ZoneState::NoSource, {}, kStopped, Type::Paused, kStopped, false, false},
            TransportCase{ZoneState::Playing, {}, kPlaying, Type::Paused, kPaused, true, true},
            TransportCase{ZoneState::Paused, Type::Playing, kPlaying, {}, {}, true, true},
            // A stopped song is no song: play does not claim PLAYING while
            // nothing sounds, whatever the song was doing when stopped.
            TransportCase{
                ZoneState::StoppedWhilePlaying, {}, kStopped, Type::Paused, kStopped, false, false},
            TransportCase{
                ZoneState::StoppedWhilePaused, {}, kStopped, Type::Paused, kStopped, false, false}),
        ::testing::Bool()));

TEST_F(ZonePlayerTest, StopReportsWhereItStoppedAndForgetsTheSong) {
    data_.add_song("song", {{440, 10.0}});
    auto player = make_player();
    ASSERT_TRUE(load(*player, "song", 4000).ok());
    // The id is copied before the stop because stopping clears it from the player, while the
    // Stopped event still carries it.
    const auto request = *player->play_request_id();
    // Waiting for Seeked makes sure that the start position has been reached, so the stop cannot
    // report less than 4000.
    load_events(Type::Seeked);
    rt_.run(player->stop());
    auto stopped = events_.wait_for(Type::Stopped);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped->song_id, "song");
    EXPECT_EQ(stopped->play_request_id, request);
    EXPECT_GE(stopped->position_ms, 4000U);
    EXPECT_EQ(stopped->play_status, PlayStatus::Stopped);
    EXPECT_FALSE(player->play_request_id());
    EXPECT_FALSE(player->current_song());
    wait_until_sounding(false);
}

TEST_F(ZonePlayerTest, VolumeCarriesToTheNextSongAndFromBeforeTheFirst) {
    data_.add_song("song", {{440, 10.0}});
    auto player = make_player();
    EXPECT_FLOAT_EQ(player->get_volume(), 1.0F);
    player->set_volume(0.3F);  // no source yet: kept for the first
    EXPECT_FLOAT_EQ(player->get_volume(), 0.3F);
    ASSERT_TRUE(load(*player, "song").ok());
    EXPECT_FLOAT_EQ(player->get_volume(), 0.3F);
    // This volume is set while a source plays. It has to reach the source of the next load as
    // well, not just the current one.
    player->set_volume(0.4F);
    ASSERT_TRUE(load(*player, "song").ok());
    EXPECT_FLOAT_EQ(player->get_volume(), 0.4F);
}

// ---- channels on the device --------------------------------------------------------

TEST_F(ZonePlayerTest, AdvancedModeRoutesTheSongToItsChannels) {
    DeviceThread quad(4);
    data_.add_song("song", {{440, 10.0}});
    MultiChannelPlayer player("zone-1", "dev-1", true, data_.path(), nullptr);
    player.set_event_tx(events_.sender());
    player.init(quad.mixer(), 4, {1, 3});
    ASSERT_TRUE(load(player, "song").ok());
    // Measures the four channels from one recording, so their levels belong to the same moment.
    auto levels = [&] {
        const auto mix = quad.record(100ms);
        std::vector<double> out;
        for (std::uint16_t c = 0; c < 4; ++c) {
            out.push_back(velmora::test::rms(velmora::test::channel_of(mix, 4, c)));
        }
        return out;
    };
    // Listens until the routing is heard (the channel table reaches the
    // audio thread within a refresh period), at most a few seconds.
    auto heard_until = [&](const std::function<bool(const std::vector<double>&)>& routed) {
        // Returns the last levels measured even when the deadline passes, so the checks that
        // follow fail with the real numbers instead of a bare timeout.
        std::vector<double> heard = levels();
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!routed(heard) && std::chrono::steady_clock::now() < deadline) {
            heard = levels();
        }
        return heard;
    };
    // The wait covers just the channels that should be loud. The silence of 0 and 2 is then
    // checked on the same recording.
    auto heard = heard_until([](const auto& l) { return l[1] > 0.1 && l[3] > 0.1; });
    EXPECT_LT(heard[0], 0.01);
    EXPECT_GT(heard[1], 0.1);
    EXPECT_LT(heard[2], 0.01);
    EXPECT_GT(heard[3], 0.1);

    player.set_channel_volume(1, 0.0F, false);  // disable channel 1
    player.set_channel_volume(2, 1.0F, true);   // enable channel 2
    // The two table changes are separate calls and may be heard one after the other, so the wait
    // asks for both effects at once.
    heard = heard_until([](const auto& l) { return l[1] < 0.01 && l[2] > 0.1; });
    EXPECT_LT(heard[1], 0.01);
    EXPECT_GT(heard[2], 0.1);
    EXPECT_GT(heard[3], 0.1);
}

// ---- end of song -------------------------------------------------------------------

TEST_F(ZonePlayerTest, SongEndedCarriesItsOwnLoadsIdsAfterANewLoad) {
    data_.add_song("short", {{440, 0.4}});
    data_.add_song("long", {{880, 10.0}});
    auto player = make_player();
    ASSERT_TRUE(load(*player, "short").ok());
    const auto first_request = *player->play_request_id();
    // The file lasts 0.4 s and ends by itself, yet the event reports 3000 ms, the duration that
    // was given to the load.
    auto ended = events_.wait_for(Type::SongEnded);
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended->song_id, "short");
    EXPECT_EQ(ended->play_request_id, first_request);
    EXPECT_EQ(ended->song_duration, 3000U);
    // SongEnded carries no measurement: position and clock reading are both 0, and channel data
    // and play status are empty.
    EXPECT_EQ(ended->position_ms, 0U);
    EXPECT_EQ(ended->position_measured_at, 0U);
    EXPECT_FALSE(ended->channel_data.has_value());
    EXPECT_FALSE(ended->play_status.has_value());

    // The closure of an older load, run after a newer one began, speaks for
    // the older load.
    std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(load(*player, "long").ok());
    auto failed = std::make_shared<Guarded<std::uint64_t>>();
    // Built by hand with the ids of the first load, the callback acts as one that runs late. It
    // has to report those ids rather than ask the player, whose current request is by now that of
    // "long".
    auto late = create_song_ended_callback(
        {player->player_id(), player->device_id(), make_shared_text("short"), first_request},
        std::nullopt, {}, failed, events_.sender(), nullptr);
    // Clears the events of the "long" load so that the next one comes from the callback.
    events_.drain();
    late();
    auto late_event = events_.next();
    ASSERT_TRUE(late_event);
    EXPECT_EQ(late_event->play_request_id, first_request);
    EXPECT_NE(*player->play_request_id(), first_request);
    EXPECT_EQ(*late_event->song_id, "short");
    EXPECT_FALSE(late_event->song_duration.has_value());

    // The callback compares this stored id with its own request, so setting it to first_request
    // silences that load's end.
    failed->set(first_request);  // a stalled load reports no end
    late();
    auto none = events_.next(50ms);
    // The "long" song is still playing and may send other events, so just a SongEnded is ruled
    // out.
    EXPECT_TRUE(!none || none->event_type != Type::SongEnded);
}

// A song whose decoder made no progress (damaged data) ran dry without being
// played: its end is a failed load, reported once.
TEST_F(ZonePlayerTest, ASongWhoseDecoderMadeNoProgressEndsAsAFailedLoad) {
    data_.add_song("song", {{440, 10.0}});
    auto player = make_player();
    ASSERT_TRUE(load(*player, "song").ok());
    const auto request = *player->play_request_id();
    auto failed = std::make_shared<Guarded<std::uint64_t>>();
    // The flag is set by hand, so the healthy song already loaded can serve for the test. With it
    // set, the callback reports LoadFailed where it would otherwise send SongEnded.
    auto no_progress = std::make_shared<std::atomic<bool>>(true);
    auto ended = create_song_ended_callback(
        {player->player_id(), player->device_id(), make_shared_text("song"), request}, std::nullopt,
        {}, failed, events_.sender(), no_progress);
    events_.drain();
    ended();
    auto event = events_.next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->event_type, Type::LoadFailed);
    EXPECT_EQ(event->play_request_id, request);
    EXPECT_EQ(*event->song_id, "song");
    // The callback stores its own request as failed. The second call finds it there and stays
    // silent, by the same check that suppresses the end of a stalled load.
    EXPECT_EQ(failed->get(), request);
    ended();  // once only
    auto none = events_.next(50ms);
    EXPECT_TRUE(!none || none->event_type != Type::LoadFailed);
}

// ---- restore -------------------------------------------------------------------------

TEST_F(ZonePlayerTest, RestoreReloadsAtTheSavedPositionWithTheZonesVolume) {
    // The 880 Hz part runs from 2000 to 4000 ms, so a song restored near 2500 has about 1.5 s in
    // which that tone can be measured.
    data_.add_song("song", {{440, 2.0}, {880, 2.0}, {1320, 6.0}});
    struct Case {
        bool playing;
        bool stay_paused;
        Type final_event;
    };
    // A zone comes back playing when it was playing at the save and is not told to stay paused.
    // Either condition alone is enough to leave it paused.
    for (const auto& c : {Case{true, false, Type::Playing}, Case{true, true, Type::Paused},
                          Case{false, false, Type::Paused}}) {
        SCOPED_TRACE(::testing::PrintToString(std::tuple(c.playing, c.stay_paused)));
        auto player = make_player(true, {0, 1});
        player->set_channel_volume(1, 0.5F, true);
        ASSERT_TRUE(load(*player, "song", 2500, c.playing).ok());
        player->set_volume(0.4F);
        const auto before = *player->play_request_id();
        events_.drain();

        // The state is saved before the pause. The first case expects Playing after the restore,
        // so saving after the pause would record the wrong state.
        player->save_state();
        player->pause();
        player->drop_sink();
        EXPECT_FALSE(player->has_sink());
        EXPECT_TRUE(player->has_saved_state());
        // The volume can still be read while the player has no sink, so it does not live in the
        // sink alone.
        EXPECT_FLOAT_EQ(player->get_volume(), 0.4F);
        std::this_thread::sleep_for(2ms);
        events_.drain();

        rt_.run(player->restore(device_.mixer(), c.stay_paused));
        EXPECT_FALSE(player->has_saved_state());
        const auto events = load_events(Type::Seeked);
        // Guards the index below, which looks at the event just before the closing Seeked.
        ASSERT_GE(events.size(), 4U);
        EXPECT_EQ(events[events.size() - 2].event_type, c.final_event);
        // A restore is a new load with its own request id, so events of the interrupted load can
        // be told from those of the restored one.
        EXPECT_NE(events.back().play_request_id, before);
        EXPECT_GE(events.back().position_ms, 2500U);
        // The range leaves room for the playback between the first load and the save, and between
        // the restore and its Seeked.
        EXPECT_LT(events.back().position_ms, 2700U);
        EXPECT_FLOAT_EQ(player->get_volume(), 0.4F);
        EXPECT_EQ(player->channel_volumes(), (std::vector<float>{1.0F, 0.5F}));
        if (c.final_event == Type::Playing) {
            wait_until_sounding(true);
            const auto heard = device_.record(200ms);
            const auto left = velmora::test::channel_of(heard, 2, 0);
            const auto right = velmora::test::channel_of(heard, 2, 1);
            // 0.5 amplitude × 0.4 zone volume; the right channel at half.
            EXPECT_NEAR(velmora::test::tone_amplitude(left, device_.rate(), 880), 0.2, 0.03);
            EXPECT_NEAR(velmora::test::tone_amplitude(right, device_.rate(), 880), 0.1, 0.02);
        }
        // Silences this player and discards its Stopped event, so that the next case begins with a
        // quiet device and an empty queue.
        rt_.run(player->stop());
        events_.drain();
    }
}

TEST_F(ZonePlayerTest, RestoreWithoutSnapshotOrSongAndFailingReloads) {
    TargetLog log;
    auto player = make_player();
    rt_.run(player->restore(device_.mixer(), false));  // nothing saved: nothing happens
    EXPECT_TRUE(player->has_sink());

    // With no song loaded the snapshot holds just an idle zone, yet restoring it still has to give
    // the player a sink again.
    player->save_state();
    player->drop_sink();
    rt_.run(player->restore(device_.mixer(), false));  // no song: an empty sink, no event
    EXPECT_TRUE(player->has_sink());
    EXPECT_FALSE(events_.next(50ms).has_value());

    // A song neither downloaded nor with a URL cannot come back.
    EXPECT_FALSE(load(*player, "gone").ok());
    events_.drain();
    // The failed load left "gone" as the current song, so the snapshot names a song and the
    // restore tries to load it once more.
    player->save_state();
    player->drop_sink();
    rt_.run(player->restore(device_.mixer(), false));
    rt_.run(player->restore(device_.mixer(), false));
    // The first restore uses up the snapshot even though its reload fails. The second therefore
    // finds nothing saved, and the message is logged once, not twice.
    EXPECT_EQ(log.count("Failed to restore song: Err(\"No signed URL\")"), 1U);
    EXPECT_FALSE(player->has_saved_state());
}

}  // namespace
}  // namespace velmora::multi_channel_player::test
