// velmora-console driven through its pipes, over the real workers: the
// private PulseAudio server of the test environment and a local HTTP server.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "support/http_test_server.hpp"
#include "support/monitor_recorder.hpp"
#include "support/signal_analysis.hpp"
#include "support/temp_dir.hpp"
#include "support/tone_file.hpp"
#include "tools/console/console_fixture.hpp"

namespace velmora::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Drives a running console by writing JSON requests to it and reading back the JSON lines it
// prints. Requests go through ok or failure when the answer is wanted at once, and through
// write_line or send when the line is malformed, carries its own id or should not be waited for.
// Player events are looked up in the collected lines from an index the test keeps, so events
// sought with the same index are expected in that order. Each test also calls finish and expects
// exit code 0.
TEST_F(ConsoleTest, AnswersRefusalsAndStandInValuesAndExitsOnceAllAreAnswered) {
    // Command names are case-sensitive: "Load" is unknown, while "load" below is found and fails
    // only for its arguments.
    EXPECT_EQ(failure("Load"), "Command Load not found");
    EXPECT_EQ(failure("get_speaker"), "Command get_speaker not found");
    EXPECT_EQ(failure("load"),
              "invalid args `params` for command `load`: command load missing required key params");
    // Written as raw text to fix the exact number sent. 1e39 fits a double but exceeds the largest
    // f32, about 3.4e38, so the line parses as JSON and is refused only when the volume is
    // converted.
    console_->write_line(
        R"({"id":"v","cmd":"set_volume","args":{"params":{"zoneId":"z","deviceId":"d","volume":1e39}}})");
    std::size_t from = 0;
    // The null default lets lines without an id compare unequal instead of throwing.
    auto refused = console_->wait_for([](const json& l) { return l.value("id", json()) == "v"; },
                                      from, test::kEventDeadline);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ((*refused)["error"],
              "invalid args `params` for command `set_volume`: invalid value: floating point "
              "`1000000000000000000000000000000000000000.0`, expected a finite f32");

    // Text that does not parse has no id to echo, so its complaint is recognised by an error
    // without one. That also tells it from the refusal of "v" when the search starts again at the
    // first line.
    console_->write_line("{not json");
    from = 0;
    auto complaint =
        console_->wait_for([](const json& l) { return l.contains("error") && !l.contains("id"); },
                           from, test::kEventDeadline);
    ASSERT_TRUE(complaint.has_value());

    const json unknown_zone = {{"params", {{"zoneId", "nowhere"}, {"deviceId", "none"}}}};
    auto position = ok("pause", unknown_zone);
    // The type is checked apart from the value because the JSON library compares numbers across
    // types: 0 equals 0.0. A position must be an unsigned integer, the volume below a float.
    EXPECT_TRUE(position.is_number_unsigned()) << position.dump();
    EXPECT_EQ(position, 0);
    auto volume = ok("get_volume", unknown_zone);
    EXPECT_TRUE(volume.is_number_float()) << volume.dump();
    EXPECT_EQ(volume, 0.0);
    EXPECT_EQ(ok("stop", unknown_zone), nullptr);

    // Calls still in flight at the end of input are all answered.
    for (int i = 0; i < 20; ++i) {
        // send does not wait for an answer, so calls can still be pending when finish ends the
        // input. Ids from 1000 to 1019 set them apart for the count below.
        console_->send({{"id", 1000 + i}, {"cmd", "get_volume"}, {"args", unknown_zone}});
    }
    EXPECT_EQ(console_->finish(), 0);
    int answered = 0;
    for (const auto& line : console_->lines()) {
        // The number check matters: the library orders strings after numbers, so the answer with
        // id "v" would also satisfy >= 1000 and make the count 21.
        if (line.contains("id") && line["id"].is_number() && line["id"] >= 1000) {
            ++answered;
        }
    }
    EXPECT_EQ(answered, 20);
}

TEST_F(ConsoleTest, SpeakersAreTheSinksAtFullVolumeWhateverTheArguments) {
    // Missing params, params of the wrong type and arguments that are not an object must all give
    // the same list.
    for (const json& args : {json::object(), json{{"params", 5}}, json::array()}) {
        auto speakers = ok("get_speakers", args);
        ASSERT_TRUE(speakers.is_array()) << speakers.dump();
        std::map<std::string, json> by_name;
        for (const auto& speaker : speakers) {
            by_name[speaker["device"]["device_name"]] = speaker;
        }
        ASSERT_TRUE(by_name.contains("Velmora Stereo")) << speakers.dump();
        ASSERT_TRUE(by_name.contains("Velmora Quad")) << speakers.dump();
        EXPECT_EQ(by_name["Velmora Quad"]["device"]["channels"], 4);
        EXPECT_EQ(by_name["Velmora Stereo"]["device"]["channels"], 2);
        // Covers every sink listed, not just the two named above.
        for (const auto& [name, speaker] : by_name) {
            EXPECT_EQ(speaker["volume"], 1.0) << name;
            EXPECT_EQ(speaker["device"]["host_id"], "PulseAudio") << name;
        }
    }
    EXPECT_EQ(console_->finish(), 0);
}

TEST_F(ConsoleTest, AdvancedModeZonePlaysOnItsTwoChannelsOfTheQuadSinkOnly) {
    TempDir files;
    // Six seconds outlast the wait for the 2 s milestone, so the song is still playing when it is
    // paused.
    make_tone_file(files.path() / "tone.mp3", ToneFormat::Mp3, {{1000, 6.0}});
    HttpTestServer server;
    server.serve("/songs/tone.mp3", read_file(files.path() / "tone.mp3"));

    const std::string quad = speaker_id("Velmora Quad");
    ASSERT_FALSE(quad.empty());
    const json base = {{"zoneId", "zone-a"}, {"deviceId", quad}};
    // Each call works on a copy of base, so extras do not leak into later requests. with({})
    // passes a JSON null, on which update would throw, hence the object check.
    auto with = [&](const json& extra) {
        json params = base;
        if (extra.is_object()) {
            params.update(extra);
        }
        return json{{"params", params}};
    };

    std::size_t events = 0;
    EXPECT_EQ(ok("init_player", with({{"channels", {2, 3}}, {"isAdvancedMode", true}})), nullptr);
    auto channels = next_event("CHANNEL_VOLUMES_CHANGED", "zone-a", events);
    ASSERT_TRUE(channels.has_value());
    // The event lists all four channels of the sink, although the zone uses only two.
    EXPECT_EQ((*channels)["payload"]["event"]["channelData"].size(), 4U) << channels->dump();

    // Recording starts before the load so that the beginning of the song is not missed.
    auto recorder = test::MonitorRecorder::start("velmora_quad", 4);
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(ok("load", with({{"songId", "tone"},
                               {"songSignedUrl", server.url("/songs/tone.mp3?sig=secret")},
                               {"songDuration", 6},
                               {"positionMs", 0},
                               {"autoplay", true}})),
              nullptr);
    std::size_t seen = events;
    for (const char* name : {"PLAY_REQUEST_ID_CHANGED", "LOADING", "PLAYING"}) {
        EXPECT_TRUE(next_event(name, "zone-a", seen).has_value()) << name;
    }
    // The zone has played a while (its 2 s milestone), however slowly the
    // machine runs.
    std::size_t played = seen;
    // Waits on a copy of the index, so seen stays just after PLAYING for the PAUSED search below.
    // The 1500 ms threshold lets the 2 s report through but not the one at the start.
    ASSERT_TRUE(console_->wait_for(
        [](const json& line) {
            // Answers have no "event", so this test must come first: indexing a missing payload in
            // a const object is undefined.
            return line.value("event", "") == "TIME_UPDATE" &&
                   line["payload"]["zone_id"] == "zone-a" &&
                   line["payload"]["event"].value("positionMs", 0U) >= 1500U;
        },
        played, test::kEventDeadline))
        << "no TIME_UPDATE past 1.5 s";

    EXPECT_EQ(ok("get_volume", with({})), 1.0);
    // 0.5 is exact in both float and double, so the value read back can be compared for equality.
    EXPECT_EQ(ok("set_volume", with({{"volume", 0.5}})), nullptr);
    EXPECT_EQ(ok("get_volume", with({})), 0.5);
    auto speakers = ok("get_speakers");
    auto position = ok("pause", with({}));
    auto samples = recorder->stop();
    EXPECT_TRUE(position.is_number_unsigned()) << position.dump();
    EXPECT_GT(position.get<std::uint64_t>(), 500U);
    EXPECT_TRUE(next_event("PAUSED", "zone-a", seen).has_value());

    const auto sounding = test::sounding_channels(samples, 4, 2, 4800);
    ASSERT_FALSE(sounding[2].empty()) << "nothing played on channel 2";
    for (std::uint16_t ch : {2, 3}) {
        // The volume was halved during the recording, so only a low bound is checked, not an exact
        // level.
        EXPECT_GT(test::tone_amplitude(sounding[ch], 48000, 1000), 0.1) << "channel " << ch;
    }
    for (std::uint16_t ch : {0, 1}) {
        // The rms catches sound of any frequency, where a tone measurement would see only 1000 Hz.
        EXPECT_LT(test::rms(sounding[ch]), 1e-3) << "channel " << ch;
    }
    EXPECT_EQ(ok("stop", with({})), nullptr);
    EXPECT_EQ(console_->finish(), 0);
}

TEST_F(ConsoleTest, InterruptionNotificationsPauseAndResumeAPlayingZone) {
    // A downloaded song: the zone plays it from the songs folder.
    const auto songs = songs_dir();
    std::filesystem::create_directories(songs);
    // The file holds WAV data despite its extension. Its stem must equal the songId of the load
    // below, which passes no signed URL.
    make_tone_file(songs / "local.vlmr", ToneFormat::Wav, {{440, 8.0}});

    const std::string stereo = speaker_id("Velmora Stereo");
    ASSERT_FALSE(stereo.empty());
    json params = {{"zoneId", "zone-b"}, {"deviceId", stereo}};
    json init = params;
    init.update({{"channels", json::array()}, {"isAdvancedMode", false}});
    EXPECT_EQ(ok("init_player", {{"params", init}}), nullptr);
    json load = params;
    load.update({{"songId", "local"}, {"songDuration", 8}, {"positionMs", 0}, {"autoplay", true}});
    std::size_t seen = 0;
    EXPECT_EQ(ok("load", {{"params", load}}), nullptr);
    ASSERT_TRUE(next_event("PLAYING", "zone-b", seen).has_value());

    // Notifications are sent without an id, so their effect is observed through events. Type 1
    // pauses; type 0 with option 1 resumes.
    console_->send({{"notify", "interruption"}, {"type", 1}});
    EXPECT_TRUE(next_event("PAUSED", "zone-b", seen).has_value());
    console_->send({{"notify", "interruption"}, {"type", 0}, {"option", 1}});
    // seen is already past the pause, so the PLAYING from the load cannot satisfy this.
    EXPECT_TRUE(next_event("PLAYING", "zone-b", seen).has_value());
    EXPECT_EQ(ok("stop", {{"params", params}}), nullptr);
    EXPECT_EQ(console_->finish(), 0);
}

TEST_F(ConsoleTest, DownloadedSongsAreStoredCountedAndDeleted) {
    TempDir files;
    make_tone_file(files.path() / "song.mp3", ToneFormat::Mp3, {{660, 2.0}});
    const std::string bytes = read_file(files.path() / "song.mp3");
    HttpTestServer server;
    server.serve("/songs/s1.mp3", bytes);

    const json playlist = {{"id", "p1"}};
    const json songs = {
        {{"id", "s1"}, {"signedUrl", server.url("/songs/s1.mp3?sig=x")}, {"duration", 2}}};
    // A null answer does not yet mean the song is stored, so the file is polled below.
    EXPECT_EQ(ok("download_songs", {{"params", {{"playlist", playlist}, {"songs", songs}}}}),
              nullptr);

    const auto stored = songs_dir() / "s1.vlmr";
    const auto deadline = std::chrono::steady_clock::now() + test::kEventDeadline;
    // Existence is tested first because file_size throws for a missing file. Waiting for the full
    // size avoids reading a file before it is complete, and the deadline ends the loop if it never
    // is.
    while (
        !(std::filesystem::exists(stored) && std::filesystem::file_size(stored) == bytes.size()) &&
        std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(std::filesystem::exists(stored));
    EXPECT_EQ(read_file(stored), bytes);
    auto usage = ok("get_storage_usage", {{"params", "ignored"}});
    ASSERT_TRUE(usage.is_string());
    EXPECT_FALSE(usage.get<std::string>().empty());

    // The file is checked right after the answer, without polling: deletion must be finished
    // before the command replies.
    EXPECT_EQ(
        ok("delete_songs",
           {{"params", {{"playlist", playlist}, {"songs", songs}, {"isPartialDeletion", false}}}}),
        nullptr);
    EXPECT_FALSE(std::filesystem::exists(stored));
    EXPECT_EQ(console_->finish(), 0);
}

}  // namespace
}  // namespace velmora::testing
