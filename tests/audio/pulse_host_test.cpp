#include "audio/pulse_host.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "audio/mixer.hpp"
#include "runtime/channel.hpp"
#include "support/eventually.hpp"
#include "support/monitor_recorder.hpp"
#include "support/pulse_test.hpp"
#include "support/pulse_tools.hpp"
#include "support/signal_analysis.hpp"
#include "support/tone_source.hpp"

namespace velmora::audio {
namespace {

// The latency the server has set for `sink`'s device, in microseconds, as
// pactl reports it; -1 when it cannot be read.
long configured_latency_usec(const std::string& sink) {
    FILE* pipe = ::popen("LC_ALL=C pactl list sinks", "r");
    if (pipe == nullptr) {
        return -1;
    }
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        text.append(buffer, n);
    }
    ::pclose(pipe);
    const auto name = text.find("Name: " + sink + "\n");
    const auto configured = text.find("configured ", name);
    if (name == std::string::npos || configured == std::string::npos) {
        return -1;
    }
    return std::strtol(text.c_str() + configured + 11, nullptr, 10);
}

// Whether the server shows the session stream with `field` (Mute, Corked)
// set to yes.
bool session_shows(const std::string& field) {
    return test::command_output(
               "LC_ALL=C pactl list sink-inputs | awk '/^Sink Input/ {on = 0} "
               "/" +
               field +
               ": yes/ {on = 1} "
               "/media.name = \"Velmora session\"/ {print on}'") == "1";
}

// Holds the host's main-loop thread (which also carries the session
// stream's cork requests) inside a render call while shut, so that the
// server's requests wait in the connection meanwhile.
class LoopGate {
  public:
    void render(float* out, std::size_t samples) {
        std::fill_n(out, samples, 0.0F);
        std::unique_lock lock(mutex_);
        if (!shut_) {
            return;
        }
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !shut_; });
        held_ = false;
    }
    // Shuts the gate and waits until the loop thread is held there.
    bool hold() {
        std::unique_lock lock(mutex_);
        shut_ = true;
        return changed_.wait_for(lock, test::kEventDeadline, [this] { return held_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        shut_ = false;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool shut_ = false;
    bool held_ = false;
};

class PulseHostTest : public test::PulseTest {
  protected:
    // Plays `sources` on `sink` for `duration` through a mixer and returns the
    // monitor's recording, trimmed to where the sound was.
    std::vector<float> play_and_record(const std::string& sink, std::uint16_t channels,
                                       const std::vector<std::shared_ptr<Source>>& sources,
                                       std::chrono::milliseconds duration) {
        auto recorder = test::MonitorRecorder::start(sink, channels);
        EXPECT_TRUE(recorder) << "parec did not start";
        if (!recorder) {
            return {};
        }
        // A roomy buffer: these tests check what is mixed, and a loaded test
        // machine must not turn a late wake-up into a gap.
        OutputConfig config{48000, channels};
        config.buffer_frames = 4800;
        auto mixer = std::make_shared<Mixer>(config);
        for (const auto& source : sources) {
            EXPECT_TRUE(mixer->add(source).ok());
        }
        {
            auto stream = host_->open_stream(
                sink, mixer->config(),
                [mixer](float* out, std::size_t frames) { mixer->render(out, frames); });
            EXPECT_TRUE(stream) << stream.error();
            std::this_thread::sleep_for(duration);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return recorder->stop();
    }
};

TEST_F(PulseHostTest, ListsTheNullSinksAndTheDefault) {
    auto outputs = host_->output_devices();
    ASSERT_TRUE(outputs) << outputs.error();
    ASSERT_EQ(outputs->size(), 2U);
    EXPECT_EQ((*outputs)[0].name, "Velmora Stereo");
    EXPECT_EQ((*outputs)[0].handle, "velmora_stereo");
    EXPECT_EQ((*outputs)[0].default_config.channels, 2);
    EXPECT_EQ((*outputs)[0].default_config.sample_rate, 48000U);
    EXPECT_EQ((*outputs)[1].name, "Velmora Quad");
    EXPECT_EQ((*outputs)[1].handle, "velmora_quad");
    EXPECT_EQ((*outputs)[1].default_config.channels, 4);

    // The monitors are listed as input-only devices.
    auto all = host_->devices();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 4U);
    EXPECT_FALSE((*all)[2].is_output());
    EXPECT_EQ((*all)[2].name.value(), "Monitor of Velmora Stereo");

    auto fallback = host_->default_output_device();
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->handle, "velmora_stereo");
}

TEST_F(PulseHostTest, RefusesAnUnknownSink) {
    auto stream = host_->open_stream(
        "no_such_sink", OutputConfig{48000, 2},
        [](float* out, std::size_t frames) { std::fill_n(out, frames * 2, 0.0F); });
    EXPECT_FALSE(stream);
}

// The program's streams leave the device a latency of its own. A stream that
// asks for its buffer in halves leaves the device none, and the server then
// runs the device at its shortest latency (half a millisecond), waking
// thousands of times a second for as long as the program runs. The test
// environment's monitor reader asks for 10 ms itself.
TEST_F(PulseHostTest, StreamsLeaveTheDeviceALatencyOfItsOwn) {
    ASSERT_GE(configured_latency_usec("velmora_stereo"), 5000) << "before any stream of ours";
    const auto session = host_->open_session_stream([](bool) {});
    EXPECT_GE(configured_latency_usec("velmora_stereo"), 5000) << "with the session stream";
    auto stream = host_->open_stream(
        "velmora_stereo", OutputConfig{48000, 2},
        [](float* out, std::size_t frames) { std::fill_n(out, frames * 2, 0.0F); });
    ASSERT_TRUE(stream) << stream.error();
    EXPECT_GE(configured_latency_usec("velmora_stereo"), 5000) << "with a playback stream";
}

// Two sources on the quad sink: a stereo tone on the front pair, a four-channel
// tone on every channel; each channel carries exactly what was routed to it.
TEST_F(PulseHostTest, TwoSourcesMixOnTheQuadSink) {
    const auto recorded = play_and_record(
        "velmora_quad", 4,
        {std::make_shared<test::ToneSource>(test::ToneOptions::make(440.0, 0.3F, 2)),
         std::make_shared<test::ToneSource>(test::ToneOptions::make(1000.0, 0.2F, 4, 44100))},
        std::chrono::milliseconds(800));
    const auto sound = test::sounding_channels(recorded, 4, 0, 2400);
    ASSERT_GT(sound[0].size(), 24000U) << "less than half a second of sound recorded";
    const auto& front_sound = sound[0];
    const auto& rear_sound = sound[3];
    EXPECT_NEAR(test::tone_amplitude(front_sound, 48000, 440.0), 0.3, 0.02);
    EXPECT_NEAR(test::tone_amplitude(front_sound, 48000, 1000.0), 0.2, 0.02);
    EXPECT_LT(test::tone_amplitude(rear_sound, 48000, 440.0), 0.01);
    EXPECT_NEAR(test::tone_amplitude(rear_sound, 48000, 1000.0), 0.2, 0.02);
    EXPECT_LE(test::longest_quiet_run(front_sound), 2U)
        << "at " << test::longest_quiet_run_start(front_sound) << " of " << front_sound.size();
}

// A stream that starves writes silence for itself alone: the other zone on the
// same device plays on without a gap.
TEST_F(PulseHostTest, AStarvedSourceLeavesNoGapInTheOther) {
    class Starving : public Source {
      public:
        std::uint16_t channels() const override { return 4; }
        std::uint32_t sample_rate() const override { return 48000; }
        std::size_t pull(float* out, std::size_t frames) override {
            const std::size_t n = tone_.pull(out, frames);
            for (std::size_t f = 0; f < n; ++f, ++clock_) {
                if (clock_ % 9600 < 4800) {  // late for 100 ms out of every 200 ms
                    std::fill_n(out + f * 4, 4, 0.0F);
                }
            }
            return n;
        }

      private:
        test::ToneSource tone_{test::ToneOptions::make(1000.0, 0.3F, 4).only_on({2, 3})};
        std::size_t clock_ = 0;
    };
    const auto recorded = play_and_record(
        "velmora_quad", 4,
        {std::make_shared<test::ToneSource>(test::ToneOptions::make(440.0, 0.3F, 2)),
         std::make_shared<Starving>()},
        std::chrono::milliseconds(800));
    const auto sound = test::sounding_channels(recorded, 4, 1);
    ASSERT_GT(sound[1].size(), 24000U) << "less than half a second of sound recorded";
    const auto& front_sound = sound[1];
    const auto& rear_sound = sound[2];
    EXPECT_LE(test::longest_quiet_run(front_sound), 2U);
    EXPECT_NEAR(test::tone_amplitude(front_sound, 48000, 440.0), 0.3, 0.02);
    EXPECT_GE(test::longest_quiet_run(rear_sound), 4000U);  // the starved zone's silence
    EXPECT_GT(test::rms(rear_sound), 0.05);
}

class SessionCorkTest : public test::PulseTest {
  protected:
    void SetUp() override {
        test::PulseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        cork_ = std::make_unique<test::RoleCork>();
        ASSERT_TRUE(cork_->loaded()) << "module-role-cork could not be loaded";
        auto [tx, rx] = runtime::make_unbounded_channel<bool>();
        requests_ = std::move(rx);
        session_ = host_->open_session_stream(
            [tx = std::move(tx)](bool cork) mutable { (void)tx.try_send(cork); });
    }
    void TearDown() override {
        session_.reset();
        cork_.reset();
    }

    std::optional<bool> next_request() {
        return requests_.blocking_receive_for(test::kEventDeadline);
    }

    std::unique_ptr<test::RoleCork> cork_;
    runtime::Receiver<bool> requests_;
    std::unique_ptr<SessionStream> session_;
};

// A call that ends before the session stream's own cork reaches the server:
// the server unmutes the stream and sends no uncork request (it sends one
// only to a corked stream), so the stream's cork lands after the call. The
// loop thread is held while the call comes and goes, so the race is certain.
TEST_F(SessionCorkTest, ACallEndedBeforeTheCorkLandedStillEndsTheInterruption) {
    auto gate = std::make_shared<LoopGate>();
    auto stream = host_->open_stream(
        "velmora_stereo", OutputConfig{48000, 2},
        [gate](float* out, std::size_t frames) { gate->render(out, frames * 2); });
    ASSERT_TRUE(stream) << stream.error();
    {
        struct Reopen {
            LoopGate& gate;
            ~Reopen() { gate.open(); }
        } reopen{*gate};
        ASSERT_TRUE(gate->hold()) << "the loop thread did not render";
        test::PhoneStream phone;
        ASSERT_TRUE(test::eventually([] { return session_shows("Mute"); }))
            << "the server did not mute the session for the call";
        phone.end();
        ASSERT_TRUE(test::eventually([] { return !session_shows("Mute"); }))
            << "the server did not unmute the session after the call";
        EXPECT_FALSE(session_shows("Corked"));
    }
    EXPECT_EQ(next_request(), std::optional<bool>(true));
    EXPECT_EQ(next_request(), std::optional<bool>(false)) << "the interruption never ended";
    EXPECT_TRUE(test::eventually([] { return !session_shows("Corked"); }))
        << "the session stream stayed corked";
}

// The question asked after the cork must not end a call that still goes on.
TEST_F(SessionCorkTest, ACallInProgressKeepsTheSessionCorked) {
    test::PhoneStream phone;
    ASSERT_EQ(next_request(), std::optional<bool>(true));
    ASSERT_TRUE(test::eventually([] { return session_shows("Corked"); }));
    // Two round trips on the host's connection: the answer to the question
    // has come, and anything it sent has reached the server.
    ASSERT_TRUE(host_->devices());
    ASSERT_TRUE(host_->devices());
    EXPECT_TRUE(session_shows("Corked"));
    EXPECT_EQ(requests_.try_receive(), std::nullopt);
    phone.end();
    EXPECT_EQ(next_request(), std::optional<bool>(false));
    EXPECT_TRUE(test::eventually([] { return !session_shows("Corked"); }));
}

}  // namespace
}  // namespace velmora::audio
