// velmora-engine end to end: plays fixtures on the test environment's null
// sinks and measures what their monitors recorded.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/audio_fixtures.hpp"
#include "support/eventually.hpp"
#include "support/monitor_recorder.hpp"
#include "support/signal_analysis.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Runs the engine as a separate program, parses the JSON it prints and measures what the sinks'
// monitors recorded meanwhile. SetUp looks up the ids of two sinks by name; a playback test then
// makes a fixture song, hands it to play and gets interleaved samples back, which are split by
// channel before levels and tones are measured. The argument test stands outside the fixture, so
// it runs even when PULSE_SERVER is unset.
const std::string kTool = VELMORA_BINARY_DIR "/tools/velmora-engine/velmora-engine";

// Whether a recording holds sound followed by 100 ms of silence: all that a
// program played before it ended has passed through the monitor.
bool sound_then_silence(const std::vector<float>& samples, std::uint16_t channels) {
    // Samples are interleaved, so 100 ms at 48000 Hz is 4800 per channel: 9600 for stereo, 19200
    // for four channels.
    const std::size_t tail = std::size_t{4800} * channels;
    // Keeps the subtraction below inside the vector and leaves at least one sample before the
    // tail.
    if (samples.size() <= tail) {
        return false;
    }
    const auto quiet_from = samples.end() - static_cast<std::ptrdiff_t>(tail);
    const auto loud = [](float x) { return std::abs(x) > 0.01F; };
    const auto silent = [](float x) { return std::abs(x) < 1e-4F; };
    // Requiring earlier sound keeps the silence before playback from passing as its end. A tail
    // sample between the two thresholds is neither loud nor silent, so it makes the result false.
    return std::any_of(samples.begin(), quiet_from, loud) &&
           std::all_of(quiet_from, samples.end(), silent);
}

std::vector<nlohmann::json> json_lines(const std::string& output) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        // parse throws on a line that is not JSON, blank ones included, which fails the calling
        // test.
        lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

// The median level of 10 ms blocks: a late period on a busy machine (a
// short gap in the recording) does not move it.
double typical_level(const std::vector<float>& samples) {
    std::vector<double> levels;
    // 480 samples are 10 ms of one channel, so this expects samples already split by channel. An
    // incomplete last block is dropped: 1000 samples give two blocks and leave 40 unused.
    for (std::size_t at = 0; at + 480 <= samples.size(); at += 480) {
        levels.push_back(test::rms(std::span(samples).subspan(at, 480)));
    }
    if (levels.empty()) {
        return 0.0;
    }
    // Only the middle element needs its sorted place. For an even count it is the upper of the two
    // middle ones, such as index 2 of 4.
    std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
    return levels[levels.size() / 2];
}

// Whether `tone` stands well above each of `others` (a gap in the recording
// lowers them all alike).
bool dominant(const std::vector<float>& samples, double tone, std::vector<double> others) {
    const double level = test::tone_amplitude(samples, 48000, tone);
    return std::all_of(others.begin(), others.end(), [&](double other) {
        // A factor of 10 in amplitude is 20 dB. The strict comparison means that a silent
        // recording has no dominant tone.
        return level > 10.0 * test::tone_amplitude(samples, 48000, other);
    });
}

TEST(VelmoraEngineArguments, BadArgumentsExitWith2) {
    // "nan" and "inf" can be read as floating-point numbers, so they need a refusal of their own.
    // Channels without --advanced, a negative seek, zero seconds, an option lacking its value and
    // an unknown option are refused as well.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"dance"},
        {"devices", "--all"},
        {"play", "--file", "x.mp3"},
        {"play", "--device", "1"},
        {"play", "--device", "1", "--file", "x.mp3", "--volume", "nan"},
        {"play", "--device", "1", "--file", "x.mp3", "--volume", "inf"},
        {"play", "--device", "1", "--file", "x.mp3", "--advanced", "--channels", "2,x"},
        {"play", "--device", "1", "--file", "x.mp3", "--channels", "2"},
        {"play", "--device", "1", "--file", "x.mp3", "--seek-ms", "-5"},
        {"play", "--device", "1", "--file", "x.mp3", "--seconds", "0"},
        {"play", "--device", "1", "--file", "x.mp3", "--seconds"},
        {"play", "--device", "1", "--file", "x.mp3", "--loud"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> argv{kTool};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto run = test::run_program_output(argv);
        EXPECT_EQ(run.exit_code, 2) << ::testing::PrintToString(args);
        // The captured output carries JSON on success, so a refusal must leave it empty.
        EXPECT_TRUE(run.output.empty());
    }
}

class VelmoraEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skip returns from SetUp, and the test body is then not run.
        if (std::getenv("PULSE_SERVER") == nullptr) {
            GTEST_SKIP() << "PULSE_SERVER is unset: start the test environment "
                            "(scripts/test-env.sh start)";
        }
        const auto listed = test::run_program_output({kTool, "devices"});
        ASSERT_EQ(listed.exit_code, 0);
        for (const auto& device : nlohmann::json::parse(listed.output)) {
            // The exact count makes a member added to or dropped from the device list fail here.
            ASSERT_EQ(device.size(), 6U);
            if (device["device_name"] == "Velmora Quad") {
                quad_ = device["id"];
                EXPECT_EQ(device["channels"], 4);
            } else if (device["device_name"] == "Velmora Stereo") {
                stereo_ = device["id"];
            }
        }
        // An id stays empty when its sink is not listed. The fatal check stops the test here,
        // before it could play to an empty device.
        ASSERT_FALSE(quad_.empty());
        ASSERT_FALSE(stereo_.empty());
    }

    std::filesystem::path fixture(std::vector<double> tones, const std::string& extension) {
        test::ToneSpec tone_spec;
        tone_spec.segment_hz = std::move(tones);
        // The counter gives each fixture of a test its own name in the shared folder: song0, then
        // song1.
        const auto path =
            test::make_tones(dir_.path(), "song" + std::to_string(count_++), tone_spec, extension);
        EXPECT_FALSE(path.empty());
        return path;
    }

    // Plays with `args` while recording `sink`; returns the recording.
    std::vector<float> play(const std::string& sink, std::uint16_t channels,
                            std::vector<std::string> args, test::ProgramRun* run = nullptr) {
        // The recorder starts before the program so that the first sound is captured. This
        // function returns a value, so fatal assertions cannot be used; a failed start is recorded
        // and the null pointer is guarded further down.
        auto recorder = test::MonitorRecorder::start(sink, channels);
        EXPECT_TRUE(recorder) << "parec did not start";
        args.insert(args.begin(), {kTool, "play"});
        auto result = test::run_program_output(args);
        EXPECT_EQ(result.exit_code, 0);
        // The program has ended; the monitor passes its sound on a moment later.
        EXPECT_TRUE(recorder && test::eventually([&] {
                        // Stopping the recorder as soon as the program exits could cut off its
                        // last sound, so this waits for the silence that follows it.
                        return sound_then_silence(recorder->samples(), channels);
                    }))
            << "the program's sound, then silence, on " << sink;
        if (run != nullptr) {
            *run = std::move(result);
        }
        return recorder ? recorder->stop() : std::vector<float>{};
    }

    test::TempDir dir_;
    int count_ = 0;
    std::string quad_;
    std::string stereo_;
};

TEST_F(VelmoraEngine, AdvancedModeRoutesTheSongToTheChosenChannelsAtTheChosenVolume) {
    const auto song = fixture({1000.0, 1000.0, 1000.0}, "mp3");
    const std::vector<std::string> base{"--device",    quad_,        "--file",
                                        song.string(), "--advanced", "--channels",
                                        "2,3",         "--seconds",  "1.5"};
    const auto full = play("velmora_quad", 4, base);
    // Copying the arguments leaves the volume as the only difference between the two runs.
    auto half_args = base;
    half_args.insert(half_args.end(), {"--volume", "0.5"});
    const auto half = play("velmora_quad", 4, half_args);

    const auto full_channels = test::sounding_channels(full, 4, 2, 4800);
    const auto half_channels = test::sounding_channels(half, 4, 2, 4800);
    ASSERT_FALSE(full_channels[2].empty());
    ASSERT_FALSE(half_channels[2].empty());
    for (const std::uint16_t silent : {0, 1}) {
        // Channels are numbered from 0 in the arguments and from 1 in the messages.
        EXPECT_LT(test::rms(full_channels[silent]), 1e-4) << "channel " << silent + 1;
        EXPECT_LT(test::rms(half_channels[silent]), 1e-4) << "channel " << silent + 1;
    }
    for (const std::uint16_t loud : {2, 3}) {
        const double level = typical_level(full_channels[loud]);
        // A sine of amplitude 0.5 has an rms of 0.5 / sqrt(2), about 0.354, so levels from about
        // 0.319 to 0.389 pass.
        EXPECT_NEAR(level, 0.5 / std::sqrt(2.0), 0.035) << "channel " << loud + 1;
        EXPECT_TRUE(dominant(full_channels[loud], 1000.0, {500.0, 2000.0}))
            << "channel " << loud + 1;
        const double halved = typical_level(half_channels[loud]);
        // Half the amplitude is 20 * log10(0.5) = -6.02 dB. Comparing with the measured full
        // level, not the nominal one, cancels an error common to both runs.
        EXPECT_NEAR(test::decibels(halved, level), -6.02, 0.5)
            << "channel " << loud + 1 << ", longest gaps "
            << test::longest_quiet_run(full_channels[loud]) << " and "
            << test::longest_quiet_run(half_channels[loud]) << " samples";
    }
}

TEST_F(VelmoraEngine, ASeekStartsTheSongAtItsTarget) {
    const auto song = fixture({500.0, 1000.0, 2000.0}, "ogg");
    test::ProgramRun run;
    // The three tones share a 3000 ms song, one second each. Playing 0.6 s from 2200 ms covers
    // 2200 to 2800 ms, inside the 2000 Hz part; a start more than 200 ms early would let 1000 Hz
    // be heard.
    const auto recorded = play(
        "velmora_stereo", 2,
        {"--device", stereo_, "--file", song.string(), "--seek-ms", "2200", "--seconds", "0.6"},
        &run);
    const auto channels = test::sounding_channels(recorded, 2, 0, 2400);
    ASSERT_FALSE(channels[0].empty());
    EXPECT_TRUE(dominant(channels[0], 2000.0, {500.0, 1000.0}));
    EXPECT_NEAR(typical_level(channels[0]), 0.5 / std::sqrt(2.0), 0.035);
    // Stricter than the dominance check, which at an amplitude of 0.5 would still accept other
    // tones just below 0.05.
    EXPECT_LT(test::tone_amplitude(channels[0], 48000, 500.0), 0.02);
    EXPECT_LT(test::tone_amplitude(channels[0], 48000, 1000.0), 0.02);
    const auto reports = json_lines(run.output);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0]["eventType"], "TimeUpdate");
    EXPECT_EQ(reports[0]["positionMs"], 0);  // sent while the source is built
    // The duration is that of the whole song, not of what remains after the seek.
    EXPECT_EQ(reports[0]["songDuration"], 3000);
}

TEST_F(VelmoraEngine, ReportsEvery2SecondsAndTheEndThenExits) {
    const auto song = fixture({440.0, 440.0, 440.0}, "flac");
    test::ProgramRun run;
    // Without --seconds the program has to exit by itself when the song ends, and play checks that
    // it does so with code 0.
    play("velmora_stereo", 2, {"--device", stereo_, "--file", song.string()}, &run);
    const auto reports = json_lines(run.output);
    // A 3 s song gives reports at 0 and 2000 ms and then the end. Further reports in between are
    // allowed, so the end is looked up from the back.
    ASSERT_GE(reports.size(), 3U);
    EXPECT_EQ(reports[0]["positionMs"], 0);
    EXPECT_EQ(reports[1]["eventType"], "TimeUpdate");
    EXPECT_EQ(reports[1]["positionMs"], 2000);
    EXPECT_EQ(reports.back()["eventType"], "SongEnded");
    EXPECT_EQ(reports.back()["positionMs"], 0);
    EXPECT_EQ(reports.back()["songDuration"], 3000);
    const std::vector<std::string> keys{
        "playerId",  "deviceId",   "channelData",        "songId",     "playRequestId",
        "eventType", "positionMs", "positionMeasuredAt", "playStatus", "songDuration"};
    // ordered_json keeps members in the order they were printed, whereas plain json sorts them by
    // name and would hide a change of order.
    const auto first = nlohmann::ordered_json::parse(run.output.substr(0, run.output.find('\n')));
    std::vector<std::string> order;
    for (const auto& [key, value] : first.items()) {
        order.push_back(key);
    }
    EXPECT_EQ(order, keys);
}

}  // namespace
}  // namespace velmora
