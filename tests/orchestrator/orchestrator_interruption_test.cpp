// Audio-session interruptions through the orchestrator, in the test
// environment's PulseAudio: every zone pauses and its stream closes; the end
// of the interruption (or a play or load meanwhile) restores every zone.

#include <gtest/gtest.h>

#include "audio/pulse_host.hpp"
#include "orchestrator/orchestrator_harness.hpp"
#include "support/log_capture.hpp"
#include "support/monitor_recorder.hpp"
#include "support/pulse_tools.hpp"
#include "support/signal_analysis.hpp"

namespace velmora::orchestrator::test {
namespace {

constexpr const char* kQuad = "Velmora Quad";
// Positions are whole milliseconds of a tracked position in seconds.
constexpr std::int64_t kRoundingMs = 2;

// Two zones on the quad device, each playing its own tone on its own
// channels; "front" at half volume.
class InterruptionTest : public ::testing::Test {
  protected:
    void start(bool listen_to_sound_server = false) {
        h_ = std::make_unique<OrchestratorHarness>(OrchestratorOptions{}, listen_to_sound_server);
        quad_ = h_->device_id(kQuad);
        h_->add_song("low", 440);
        h_->add_song("high", 1000);
        h_->send(command::InitPlayer{"front", quad_, {0, 1}, true});
        h_->send(command::InitPlayer{"rear", quad_, {2, 3}, true});
        h_->load("front", quad_, "low", true);
        h_->load("rear", quad_, "high", true);
        ASSERT_TRUE(h_->app().wait_for("front", "PLAYING"));
        ASSERT_TRUE(h_->app().wait_for("rear", "PLAYING"));
        h_->send(command::SetVolume{"front", quad_, 0.5F});
        ASSERT_EQ(h_->get_volume("front", quad_), 0.5F);
        // Each zone has played a while: its paused position lies past the start.
        for (const char* zone : {"front", "rear"}) {
            ASSERT_TRUE(h_->app().wait_for([zone](const Emitted& e) {
                return e.name == "TIME_UPDATE" && e.zone() == zone && e.position_ms() >= 700;
            })) << zone;
        }
        for (const char* zone : {"front", "rear"}) {
            request_ids_[zone] = h_->app().wait_for(zone, "PLAY_REQUEST_ID_CHANGED")->request_id();
        }
    }

    std::map<std::string, std::uint64_t> interrupt() {
        const auto from = h_->app().size();
        interruption::post_interruption_began(h_->center());
        return expect_interrupted(from);
    }

    // After an interruption began: every zone reports PAUSED, nothing sounds
    // and the device stream is closed. Returns the paused positions.
    std::map<std::string, std::uint64_t> expect_interrupted(std::size_t from) {
        std::map<std::string, std::uint64_t> paused;
        for (const char* zone : {"front", "rear"}) {
            const auto event = h_->app().wait_for(zone, "PAUSED", from);
            EXPECT_TRUE(event) << zone;
            paused[zone] = event ? event->position_ms() : 0;
            EXPECT_GT(paused[zone], 500U) << zone;
        }
        EXPECT_EQ(velmora::test::streams_on("velmora_quad"), 0);
        const auto recorded = velmora::test::record_monitor("velmora_quad", 4, 400ms);
        EXPECT_LT(velmora::test::rms(recorded), 1e-4);
        return paused;
    }

    // The zone was loaded again, with a new request id, and sought to its
    // saved position. SEEKED reports the position when the seek's answer is
    // back on the zone's task: a zone that plays from its reload on has by
    // then refilled the sound server's buffer that the seek flushed, and
    // played on for as long as that task waited (long on a busy machine). So
    // its report lies past the saved position by at most one buffer and the
    // time from its PLAYING to its SEEKED; a paused zone's lies on it.
    void expect_reloaded(const std::string& zone, std::size_t from, std::uint64_t position) {
        const auto changed = h_->app().wait_for(zone, "PLAY_REQUEST_ID_CHANGED", from);
        ASSERT_TRUE(changed) << zone;
        EXPECT_NE(changed->request_id(), request_ids_[zone]);
        const auto seeked = h_->app().wait_for(zone, "SEEKED", from);
        ASSERT_TRUE(seeked) << zone;
        const auto played_before = h_->app().wait_for(
            [&](const Emitted& e) {
                return e.name == "PLAYING" && e.zone() == zone &&
                       e.request_id() == changed->request_id() &&
                       e.measured_at() <= seeked->measured_at();
            },
            from, 0ms);
        const std::int64_t playing_ms =
            played_before
                ? static_cast<std::int64_t>(seeked->measured_at() - played_before->measured_at())
                : 0;
        const std::int64_t buffer_ms = played_before ? audio::kDefaultTargetLatency.count() : 0;
        const std::int64_t past =
            static_cast<std::int64_t>(seeked->position_ms()) - static_cast<std::int64_t>(position);
        EXPECT_GE(past, -kRoundingMs) << zone << ": sought " << seeked->position_ms()
                                      << " ms, paused at " << position << " ms";
        EXPECT_LE(past, playing_ms + buffer_ms + kRoundingMs)
            << zone << ": sought " << seeked->position_ms() << " ms, paused at " << position
            << " ms, " << playing_ms << " ms from PLAYING to SEEKED";
    }

    // Whether the tone is heard on `channel` in 800 ms of the sink.
    bool heard(std::uint16_t channel, double frequency) {
        const auto recorded = velmora::test::record_monitor("velmora_quad", 4, 800ms);
        const auto samples = velmora::test::channel_of(recorded, 4, channel);
        return velmora::test::tone_amplitude(samples, 48000, frequency) > 0.05;
    }

    // Listens until the tone is heard: a stream opened again takes a moment
    // to sound, and longer on a busy machine.
    bool sounds(std::uint16_t channel, double frequency) {
        const auto deadline = std::chrono::steady_clock::now() + velmora::test::kEventDeadline;
        while (!heard(channel, frequency)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
        }
        return true;
    }

    bool silent(std::uint16_t channel, double frequency) { return !heard(channel, frequency); }

    std::unique_ptr<OrchestratorHarness> h_;
    std::string quad_;
    std::map<std::string, std::uint64_t> request_ids_;
};

TEST_F(InterruptionTest, EndedWithResumePlaysEveryZoneFromItsPositionAtItsVolume) {
    VELMORA_REQUIRE_PULSE();
    velmora::test::LogCapture log;
    start();
    const auto paused = interrupt();
    auto from = h_->app().size();

    interruption::post_interruption_began(h_->center());  // already interrupted: nothing more
    from = h_->app().size();
    interruption::post_interruption_ended(true, h_->center());
    for (const char* zone : {"front", "rear"}) {
        expect_reloaded(zone, from, paused.at(zone));
        EXPECT_TRUE(h_->app().wait_for(zone, "PLAYING", from)) << zone;
    }
    EXPECT_EQ(h_->get_volume("front", quad_), 0.5F);
    EXPECT_EQ(h_->get_volume("rear", quad_), 1.0F);
    EXPECT_EQ(velmora::test::streams_on("velmora_quad"), 1);
    EXPECT_TRUE(sounds(0, 440));
    EXPECT_TRUE(sounds(2, 1000));

    const auto lines = log.messages("orchestrator", "info");
    const auto count = [&](const std::string& text) {
        return std::count(lines.begin(), lines.end(), text);
    };
    EXPECT_EQ(count("Interruption began"), 2);
    EXPECT_EQ(count("Interrupting all players: is_interrupted: false"), 1);
    EXPECT_EQ(count("Interrupting all players: is_interrupted: true"), 1);
    EXPECT_EQ(count("Interruption ended: true"), 1);
    EXPECT_EQ(count("Restoring all players: is_interrupted: true"), 1);
}

TEST_F(InterruptionTest, EndedWithoutResumeLeavesEveryZonePaused) {
    VELMORA_REQUIRE_PULSE();
    start();
    const auto paused = interrupt();
    auto from = h_->app().size();
    from = h_->app().size();
    interruption::post_interruption_ended(false, h_->center());
    for (const char* zone : {"front", "rear"}) {
        expect_reloaded(zone, from, paused.at(zone));
    }
    EXPECT_FALSE(
        h_->app().wait_for([](const Emitted& e) { return e.name == "PLAYING"; }, from, 1s));
    EXPECT_EQ(h_->get_volume("front", quad_), 0.5F);
}

TEST_F(InterruptionTest, APlayDuringTheInterruptionRestoresEveryZoneAndPlaysItsOwn) {
    VELMORA_REQUIRE_PULSE();
    start();
    const auto paused = interrupt();
    auto from = h_->app().size();
    from = h_->app().size();
    h_->send(command::Play{"front", quad_});
    expect_reloaded("front", from, paused.at("front"));
    expect_reloaded("rear", from, paused.at("rear"));
    const auto playing =
        h_->app().wait_for([](const Emitted& e) { return e.name == "PLAYING"; }, from);
    ASSERT_TRUE(playing);
    EXPECT_EQ(playing->zone(), "front");
    EXPECT_TRUE(sounds(0, 440));
    EXPECT_TRUE(silent(2, 1000));

    // The interruption is over: its late end changes nothing.
    from = h_->app().size();
    interruption::post_interruption_ended(true, h_->center());
    EXPECT_FALSE(h_->app().wait_for("rear", "PLAYING", from, 1s));
}

TEST_F(InterruptionTest, AZoneStoppedDuringTheInterruptionDoesNotResume) {
    VELMORA_REQUIRE_PULSE();
    start();
    interrupt();
    auto from = h_->app().size();
    h_->send(command::Stop{"rear", quad_});
    // Requests and interruptions come on different queues: wait until the
    // stop has run (the answer queues behind it on the zone) before the end.
    ASSERT_TRUE(h_->get_volume("rear", quad_));
    from = h_->app().size();
    interruption::post_interruption_ended(true, h_->center());
    EXPECT_TRUE(h_->app().wait_for("front", "PLAYING", from));
    EXPECT_TRUE(h_->app().wait_for("rear", "STOPPED", from));
    EXPECT_FALSE(h_->app().wait_for("rear", "PLAYING", from, 500ms));
    EXPECT_TRUE(silent(2, 1000));
}

TEST_F(InterruptionTest, ACorkRequestFromTheSoundServerPausesAndItsEndResumes) {
    VELMORA_REQUIRE_PULSE();
    velmora::test::RoleCork cork;
    ASSERT_TRUE(cork.loaded());
    start(true);
    {
        auto from = h_->app().size();
        velmora::test::PhoneStream phone;
        expect_interrupted(from);
        from = h_->app().size();
        phone.end();
        for (const char* zone : {"front", "rear"}) {
            EXPECT_TRUE(h_->app().wait_for(zone, "PLAYING", from)) << zone;
        }
    }
    h_.reset();
}

}  // namespace
}  // namespace velmora::orchestrator::test
