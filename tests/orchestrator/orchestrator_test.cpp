// The orchestrator with the real output layer, in the test environment's
// PulseAudio: zone creation, speakers, page events, player commands.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "orchestrator/orchestrator_harness.hpp"
#include "support/http_test_server.hpp"
#include "support/log_capture.hpp"
#include "support/monitor_recorder.hpp"
#include "support/pulse_tools.hpp"
#include "support/signal_analysis.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"
#include "support/tone_file.hpp"

namespace velmora::orchestrator::test {
namespace {

// The display name the speaker query reports; the sound server helpers below take the sink name
// "velmora_quad" instead.
constexpr const char* kQuad = "Velmora Quad";

class OrchestratorTest : public ::testing::Test {
  protected:
    void SetUp() override { VELMORA_REQUIRE_PULSE(); }
};

// Reads the speaker volumes in two states: with no zones, and with one zone on the quad, whose
// volume must show up on that device and no other.
TEST_F(OrchestratorTest, SpeakersAnswerEveryDeviceWithAZoneVolumeOr1) {
    OrchestratorHarness h;
    const auto quad = h.device_id(kQuad);
    ASSERT_FALSE(quad.empty());
    const auto first = h.speakers();
    ASSERT_GE(first.size(), 3U);  // the default entry, stereo and quad
    for (const auto& speaker : first) {
        EXPECT_EQ(speaker.volume, 1.0F) << speaker.device.device_name;
    }

    h.add_song("s1", 440);
    h.send(command::InitPlayer{"z1", quad, {}, false});
    h.load("z1", quad, "s1", false);
    ASSERT_TRUE(h.app().wait_for("z1", "PAUSED"));
    // 0.25 is exact in binary, so the equality checks and the JSON text below need no tolerance.
    h.send(command::SetVolume{"z1", quad, 0.25F});
    ASSERT_EQ(h.get_volume("z1", quad), 0.25F);
    // The answer leaves while the zone is still locked, and a busy zone does
    // not count: ask until the task has let go.
    auto speakers_now = h.speakers();
    // At most 100 waits of 10 ms, a second plus the time of the queries. Giving up is no failure
    // in itself: the loop below then finds another volume on the quad and reports it.
    for (int i = 0; i < 100 && !std::any_of(speakers_now.begin(), speakers_now.end(),
                                            [](const auto& s) { return s.volume == 0.25F; });
         ++i) {
        std::this_thread::sleep_for(10ms);
        speakers_now = h.speakers();
    }
    for (const auto& speaker : speakers_now) {
        EXPECT_EQ(speaker.volume, speaker.device.id == quad ? 0.25F : 1.0F);
        if (speaker.device.id == quad) {
            // Comparing the dumped text also fixes the key order, device before volume.
            EXPECT_EQ(
                to_json(speaker).dump(),
                R"({"device":)" + device::to_json(speaker.device).dump() + R"(,"volume":0.25})");
        }
    }

    auto [tx, rx] = runtime::make_reply<SpeakerResponse>();
    h.send(command::GetDefaultSpeaker{std::move(tx)});
    const auto fallback = rx.blocking_receive_for(velmora::test::kEventDeadline);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->device.id, device::kDefaultDeviceId);
}

// Uses two tones to tell the zones apart in a recording of the sink: 440 Hz belongs on channels 0
// and 1, 1000 Hz on 2 and 3.
TEST_F(OrchestratorTest, TwoZonesOnOneDeviceShareOneStreamEachOnItsOwnChannels) {
    OrchestratorHarness h;
    const auto quad = h.device_id(kQuad);
    h.add_song("low", 440);
    h.add_song("high", 1000);
    h.send(command::InitPlayer{"front", quad, {0, 1}, true});
    h.send(command::InitPlayer{"rear", quad, {2, 3}, true});
    h.load("front", quad, "low", true);
    h.load("rear", quad, "high", true);
    ASSERT_TRUE(h.app().wait_for("front", "PLAYING"));
    ASSERT_TRUE(h.app().wait_for("rear", "PLAYING"));
    // Two playing zones, one stream: they are mixed before the sound server sees them.
    EXPECT_EQ(velmora::test::streams_on("velmora_quad"), 1);

    // Taken after both PLAYING events, so neither zone is still loading. At full length, 1.5 s
    // holds 660 cycles of 440 Hz and 1500 of 1000 Hz, enough to separate the two.
    const auto recorded = velmora::test::record_monitor("velmora_quad", 4, 1500ms);
    for (std::uint16_t c = 0; c < 4; ++c) {
        const auto channel = velmora::test::channel_of(recorded, 4, c);
        const double low = velmora::test::tone_amplitude(channel, 48000, 440);
        const double high = velmora::test::tone_amplitude(channel, 48000, 1000);
        // Both halves matter: the zone's own tone shows that its sound reaches the channel, the
        // low limit on the other tone shows that nothing leaks across. The limits lie a factor of
        // five apart.
        if (c < 2) {
            EXPECT_GT(low, 0.05) << "channel " << c;
            EXPECT_LT(high, 0.01) << "channel " << c;
        } else {
            EXPECT_GT(high, 0.05) << "channel " << c;
            EXPECT_LT(low, 0.01) << "channel " << c;
        }
    }
}

// Follows one zone through creation, load, seek and stop, and checks the events these steps send
// to the page.
TEST_F(OrchestratorTest, PlayerEventsLeaveUnderTheirPageNamesWithTheZonePayload) {
    OrchestratorHarness h;
    const auto quad = h.device_id(kQuad);
    h.add_song("s1", 440);
    h.send(command::InitPlayer{"z1", quad, {1, 3}, true});
    const auto changed = h.app().wait_for("z1", "CHANNEL_VOLUMES_CHANGED");
    ASSERT_TRUE(changed);
    std::vector<std::string> keys;
    for (const auto& [key, value] : changed->payload.items()) {
        keys.push_back(key);
    }
    // ordered_json keeps insertion order, so this checks the order of the keys as well as their
    // presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"zone_id", "device_id", "event"}));
    EXPECT_EQ(changed->payload["device_id"], quad);
    EXPECT_EQ(changed->event()["playerId"], "z1");
    EXPECT_EQ(changed->event()["eventType"], "ChannelVolumesChanged");

    h.load("z1", quad, "s1", true);
    // Each wait searches from the first event, so this proves that the four were sent, not their
    // order.
    for (const char* name : {"PLAY_REQUEST_ID_CHANGED", "LOADING", "TIME_UPDATE", "PLAYING"}) {
        EXPECT_TRUE(h.app().wait_for("z1", name)) << name;
    }
    h.send(command::Seek{"z1", quad, 1500});
    const auto seeked = h.app().wait_for("z1", "SEEKED");
    ASSERT_TRUE(seeked);
    // The zone plays on around the seek, so the report may lie past 1500 but not before it.
    EXPECT_GE(seeked->position_ms(), 1500U);
    h.send(command::Stop{"z1", quad});
    EXPECT_TRUE(h.app().wait_for("z1", "STOPPED"));
}

// Covers requests that name no existing zone player, then creation on a missing device and of a
// duplicate. Commands without a reply show their refusal only in the log.
TEST_F(OrchestratorTest, CommandsForAnUnknownPairLogAndCloseTheirReplies) {
    velmora::test::LogCapture log;
    OrchestratorHarness h;
    const auto quad = h.device_id(kQuad);
    h.send(command::InitPlayer{"z1", quad, {}, false});
    // The key is the pair: a known zone on another device is not found.
    EXPECT_EQ(h.pause("z1", "other-device"), std::nullopt);
    EXPECT_EQ(h.get_volume("nobody", quad), std::nullopt);
    h.send(command::Play{"nobody", quad});
    h.send(command::Seek{"nobody", quad, 10});
    h.send(command::InitPlayer{"z2", "no-such-device", {}, false});
    h.send(command::InitPlayer{"z1", quad, {0}, true});
    ASSERT_TRUE(h.get_volume("z1", quad));  // every earlier request handled

    // The log is read only after the barrier above, since the commands run and log on another
    // thread.
    EXPECT_TRUE(log.contains("orchestrator",
                             "Failed to pause: Zone Player not found for Device Id: other-device",
                             "error"));
    // The message names the device, not the zone, so the three failures for "nobody" share this
    // text.
    const auto not_found = "Zone Player not found for Device Id: " + quad;
    EXPECT_TRUE(log.contains("orchestrator", "Failed to get volume: " + not_found, "error"));
    EXPECT_TRUE(log.contains("orchestrator", "Failed to play: " + not_found, "error"));
    EXPECT_TRUE(log.contains("orchestrator", "Failed to seek: " + not_found, "error"));
    EXPECT_TRUE(log.contains("orchestrator",
                             "Output device not available: \"no-such-device\"; zone \"z2\" "
                             "plays once it appears",
                             "warning"));
    EXPECT_TRUE(log.contains(
        "orchestrator", "Zone player already exists for Zone Id: z1, Device Id: " + quad, "error"));
    EXPECT_TRUE(log.contains(
        "orchestrator", "Issuing get_volume command for zone_id: z1 for device: " + quad, "info"));

    // After clearing, the pair is gone until it is created again.
    h.send(command::ClearZonePlayers{});
    EXPECT_EQ(h.get_volume("z1", quad), std::nullopt);
    h.send(command::InitPlayer{"z1", quad, {}, false});
    // An answer shows that the pair was accepted again rather than refused as a duplicate.
    EXPECT_EQ(h.get_volume("z1", quad), 1.0F);
}

// A NaN or an infinity must leave the earlier volume of 0.5 standing, and a refused channel volume
// must not send an event.
TEST_F(OrchestratorTest, ANonFiniteVolumeIsRefusedAndChangesNothing) {
    velmora::test::LogCapture log;
    OrchestratorHarness h;
    const auto quad = h.device_id(kQuad);
    h.add_song("s1", 440);
    h.send(command::InitPlayer{"z1", quad, {0, 1}, true});
    // Loaded without autoplay, so no playing zone adds events to the count compared below.
    h.load("z1", quad, "s1", false);
    ASSERT_TRUE(h.app().wait_for("z1", "PAUSED"));
    h.send(command::SetVolume{"z1", quad, 0.5F});
    h.send(command::SetVolume{"z1", quad, std::numeric_limits<float>::quiet_NaN()});
    h.send(command::SetVolume{"z1", quad, std::numeric_limits<float>::infinity()});
    const auto events_before = h.app().size();
    h.send(command::SetChannelVolume{"z1", quad, 0, -std::numeric_limits<float>::infinity()});
    // The reply also orders the checks: the refused channel volume has been handled by the time
    // the event count is read.
    EXPECT_EQ(h.get_volume("z1", quad), 0.5F);
    EXPECT_EQ(h.app().size(), events_before) << "no CHANNEL_VOLUMES_CHANGED";
    EXPECT_TRUE(log.contains("orchestrator",
                             "Failed to set volume: Volume is not a finite number: nan", "error"));
    EXPECT_TRUE(log.contains("orchestrator",
                             "Failed to set volume: Volume is not a finite number: inf", "error"));
    EXPECT_TRUE(log.contains("orchestrator",
                             "Failed to set channel volume: Volume is not a finite number: -inf",
                             "error"));
}

// Zone a's server takes the request and never answers. Zone b has its song loaded beforehand, so
// its Play depends on no download.
TEST_F(OrchestratorTest, ALoadStuckOnAStalledServerDoesNotDelayAnotherZone) {
    testing::HttpTestServer server;
    testing::ServeOptions never;
    never.never_answer = true;
    server.serve("/stuck.mp3", "", never);
    OrchestratorHarness h;
    const auto quad = h.device_id(kQuad);
    h.add_song("b", 440);
    h.send(command::InitPlayer{"a", quad, {0, 1}, true});
    h.send(command::InitPlayer{"b", quad, {2, 3}, true});
    h.load("b", quad, "b", false);
    ASSERT_TRUE(h.app().wait_for("b", "PAUSED"));

    h.load("a", quad, "remote", true, server.url("/stuck.mp3?sig=1"));
    ASSERT_TRUE(server.wait_for_requests(1, velmora::test::kEventDeadline))
        << "zone a is waiting for the server";
    const auto from = h.app().size();
    h.send(command::Play{"b", quad});
    ASSERT_TRUE(h.app().wait_for("b", "PLAYING", from));
    // Zone b played while zone a's load was still stuck: a's load fails only
    // once its server's silence has lasted seconds (LOAD_FAILED), after b's
    // PLAYING unless b waited for it.
    const auto first = h.app().wait_for(
        [](const Emitted& e) {
            // Whichever of the two was recorded first after `from` wins. Zone b's PLAYING is
            // already in the list, so a match on a's failure means that it came earlier.
            return (e.name == "PLAYING" && e.zone() == "b") ||
                   (e.name == "LOAD_FAILED" && e.zone() == "a");
        },
        from);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->zone(), "b") << "zone b waited for zone a's stuck load";
    // Zone a also still answers the speaker query (its device reads 1.0 or b's volume).
    EXPECT_FALSE(h.speakers().empty());
    EXPECT_TRUE(h.app().wait_for("a", "LOAD_FAILED", 0)) << "the stuck load is bounded";
}

// The server sends 1 KiB per second. Even at 32 kbit/s the 20 s file would be 80,000 bytes, about
// 78 s of download, far beyond the limits of 1 s and 2 s (before scaling) set below.
TEST_F(OrchestratorTest, StopAndLoadDoNotWaitForALoadFromATricklingServer) {
    testing::TempDir dir;
    const auto mp3 = dir.path() / "slow.mp3";
    testing::make_tone_file(mp3, testing::ToneFormat::Mp3, {{440, 20.0}}, 48000, 2);
    testing::HttpTestServer server;
    testing::ServeOptions trickle;
    trickle.throttle_bytes_per_second = 1024;
    server.serve("/slow.mp3", testing::read_file(mp3), trickle);
    OrchestratorHarness h;
    const auto quad = h.device_id(kQuad);
    h.add_song("local", 660);
    h.send(command::InitPlayer{"z1", quad, {}, false});

    // load, then stop: the stop does not queue behind the load's first read.
    h.load("z1", quad, "remote", true, server.url("/slow.mp3?sig=1"));
    ASSERT_TRUE(server.wait_for_requests(1, velmora::test::kEventDeadline));
    // With the request received and LOADING sent, the stop lands in the middle of the load, not
    // ahead of it.
    ASSERT_TRUE(h.app().wait_for("z1", "LOADING"));
    auto from = h.app().size();
    h.send(command::Stop{"z1", quad});
    // The short limit is the check itself: a STOPPED that comes later counts as having waited for
    // the load.
    EXPECT_TRUE(h.app().wait_for("z1", "STOPPED", from, velmora::test::scaled(1000ms)));

    // load, then another load: the second one plays at once.
    h.load("z1", quad, "remote", true, server.url("/slow.mp3?sig=2"));
    ASSERT_TRUE(server.wait_for_requests(2, velmora::test::kEventDeadline));
    from = h.app().size();
    h.load("z1", quad, "local", true);
    const auto playing = h.app().wait_for(
        [](const Emitted& e) {
            // The song id is needed because the remote load has autoplay on too and could report
            // PLAYING for the same zone.
            return e.name == "PLAYING" && e.zone() == "z1" &&
                   e.event().value("songId", "") == "local";
        },
        from, velmora::test::scaled(2000ms));
    EXPECT_TRUE(playing);
    // Both downloads were let go of.
    EXPECT_TRUE(server.wait_until_finished(0, velmora::test::kEventDeadline));
    // Requests count from 0: the first was cut off by the stop, this one by the load of the local
    // song.
    EXPECT_TRUE(server.wait_until_finished(1, velmora::test::kEventDeadline));
}

}  // namespace
}  // namespace velmora::orchestrator::test
