// Output devices that go away while zones play, on a PulseAudio server of the
// test's own: a sink unloaded and loaded again, the whole server killed and
// started again, and the server's stream-rescue policy. Zones report the loss
// (never PLAYING in silence), leave no decoder thread or download file
// behind, and sound again on their own device once it is back.

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "device/device.hpp"
#include "orchestrator/orchestrator_harness.hpp"
#include "support/eventually.hpp"
#include "support/http_test_server.hpp"
#include "support/monitor_recorder.hpp"
#include "support/private_pulse.hpp"
#include "support/pulse_tools.hpp"
#include "support/signal_analysis.hpp"

namespace velmora::orchestrator::test {
namespace {

constexpr const char* kStereo = "Velmora Stereo";
constexpr const char* kQuad = "Velmora Quad";

// Threads of this process.
std::size_t thread_count() {
    std::size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(tasks);
    }
    return count;
}

// Open files of this process that were deleted (downloads in progress).
std::size_t deleted_files_open() {
    std::size_t count = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(fd.path(), ec).string();
        count += !ec && target.find("(deleted)") != std::string::npos ? 1 : 0;
    }
    return count;
}

using velmora::test::eventually;

bool speakers_changed(const Emitted& e) {
    return e.name == "speakers://changed";
}

bool sounds(const std::string& sink, std::uint16_t channels, std::uint16_t channel,
            double frequency) {
    const auto recorded = velmora::test::record_monitor(sink, channels, 800ms);
    const auto samples = velmora::test::channel_of(recorded, channels, channel);
    return velmora::test::tone_amplitude(samples, 48000, frequency) > 0.05;
}

class DeviceLossTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pulse_.start()) << "the private PulseAudio server did not start";
        h_ = std::make_unique<OrchestratorHarness>();
        stereo_ = h_->device_id(kStereo);
        quad_ = h_->device_id(kQuad);
        ASSERT_FALSE(stereo_.empty());
        ASSERT_FALSE(quad_.empty());
    }
    void TearDown() override { h_.reset(); }

    // Zone "a" plays 440 Hz on the stereo sink, zone "b" 1 kHz on the quad sink.
    void play_two_zones() {
        h_->add_song("low", 440);
        h_->add_song("high", 1000);
        h_->send(command::InitPlayer{"a", stereo_, {}, false});
        h_->send(command::InitPlayer{"b", quad_, {}, false});
        h_->load("a", stereo_, "low", true);
        h_->load("b", quad_, "high", true);
        ASSERT_TRUE(h_->app().wait_for("a", "PLAYING"));
        ASSERT_TRUE(h_->app().wait_for("b", "PLAYING"));
    }

    bool listed(const std::string& id) {
        const auto speakers = h_->speakers();
        return std::any_of(speakers.begin(), speakers.end(),
                           [&](const SpeakerResponse& s) { return s.device.id == id; });
    }

    // The zone's events from index `from` on include none named `name`.
    bool none_after(const std::string& zone, const std::string& name, std::size_t from) {
        const auto events = h_->app().emitted();
        return std::none_of(events.begin() + static_cast<std::ptrdiff_t>(from), events.end(),
                            [&](const Emitted& e) { return e.zone() == zone && e.name == name; });
    }

    velmora::test::PrivatePulse pulse_;
    std::unique_ptr<OrchestratorHarness> h_;
    std::string stereo_;
    std::string quad_;
};

TEST_F(DeviceLossTest, AZoneWhoseSinkGoesReportsItReleasesItsSongAndPlaysWhenTheSinkReturns) {
    testing::HttpTestServer server;
    testing::TempDir files;
    const auto song = files.path() / "song.ogg";
    testing::make_tone_file(song, testing::ToneFormat::Ogg, {{660, 30.0}}, 48000, 2);
    testing::ServeOptions slowly;
    slowly.throttle_bytes_per_second = 64 * 1024;  // the download still runs at the loss
    server.serve("/song", testing::read_file(song), slowly);

    h_->send(command::InitPlayer{"b", quad_, {}, false});
    ASSERT_EQ(h_->speakers().size(), 3U);
    const auto threads_before = thread_count();
    const auto files_before = deleted_files_open();
    h_->load("b", quad_, "streamed", true, server.url("/song?sig=1"));
    ASSERT_TRUE(h_->app().wait_for("b", "PLAYING"));
    EXPECT_TRUE(sounds("velmora_quad", 4, 0, 660));

    auto from = h_->app().size();
    ASSERT_TRUE(pulse_.unload_sink("velmora_quad"));
    ASSERT_TRUE(h_->app().wait_for("b", "PAUSED", from)) << "the zone reports the loss";
    EXPECT_TRUE(h_->app().wait_for(speakers_changed, from)) << "the page is told";
    EXPECT_TRUE(eventually([&] { return !listed(quad_); })) << "get_speakers drops the sink";
    EXPECT_TRUE(eventually([&] { return thread_count() <= threads_before; }))
        << "the decoder and download threads end";
    EXPECT_TRUE(eventually([&] { return deleted_files_open() <= files_before; }))
        << "the download's file is closed";
    EXPECT_TRUE(none_after("b", "PLAYING", from));

    // A load while the device is missing is the zone's song once it is back.
    from = h_->app().size();
    h_->load("b", quad_, "other", true, server.url("/song?sig=2"));
    const auto kept = h_->app().wait_for("b", "PLAY_REQUEST_ID_CHANGED", from);
    ASSERT_TRUE(kept) << "the kept load has its own request id at once";
    const auto before_return = h_->app().size();
    ASSERT_TRUE(pulse_.load_sink("velmora_quad"));
    EXPECT_TRUE(eventually([&] { return listed(quad_); })) << "the sink is listed again, same id";
    EXPECT_TRUE(h_->app().wait_for(speakers_changed, before_return)) << "the page is told again";
    const auto playing = h_->app().wait_for("b", "PLAYING", from);
    ASSERT_TRUE(playing) << "the song loaded meanwhile plays by itself";
    EXPECT_EQ(playing->event().at("songId"), "other");
    EXPECT_EQ(playing->request_id(), kept->request_id()) << "the request's own id, not a new one";
    for (const auto& event : h_->app().emitted()) {
        if (event.zone() == "b" && event.name == "PLAY_REQUEST_ID_CHANGED") {
            EXPECT_LE(event.request_id(), kept->request_id()) << "no id made up after the request";
        }
    }
    EXPECT_TRUE(none_after("b", "LOAD_FAILED", from));
    EXPECT_EQ(velmora::test::streams_on("velmora_quad"), 1);
    EXPECT_TRUE(sounds("velmora_quad", 4, 0, 660)) << "the zone sounds on its sink again";
}

TEST_F(DeviceLossTest, ASongPlayingAtTheLossPlaysOnFromItsPositionWhenTheSinkReturns) {
    h_->add_song("low", 440);
    h_->send(command::InitPlayer{"b", quad_, {2, 3}, true});
    h_->load("b", quad_, "low", true);
    ASSERT_TRUE(h_->app().wait_for("b", "PLAYING"));
    ASSERT_TRUE(h_->app().wait_for([](const Emitted& e) {
        return e.name == "TIME_UPDATE" && e.position_ms() >= 2000;
    })) << "the song plays on";

    auto from = h_->app().size();
    ASSERT_TRUE(pulse_.unload_sink("velmora_quad"));
    const auto paused = h_->app().wait_for("b", "PAUSED", from);
    ASSERT_TRUE(paused);
    EXPECT_GE(paused->position_ms(), 2000U);

    from = h_->app().size();
    ASSERT_TRUE(pulse_.load_sink("velmora_quad"));
    // The loss paused it, not a person: it comes back at its position and
    // plays without a command.
    const auto seeked = h_->app().wait_for("b", "SEEKED", from);
    ASSERT_TRUE(seeked);
    EXPECT_NEAR(static_cast<double>(seeked->position_ms()),
                static_cast<double>(paused->position_ms()), 100.0);
    ASSERT_TRUE(h_->app().wait_for("b", "PLAYING", from));
    EXPECT_TRUE(sounds("velmora_quad", 4, 2, 440));
}

// Each zone does after the restart what it would have done without the
// outage: what the loss paused plays on, what a person paused meanwhile stays
// paused, and a play sent meanwhile is kept.
TEST_F(DeviceLossTest, AfterAServerRestartEachZoneFollowsItsWish) {
    ASSERT_NO_FATAL_FAILURE(play_two_zones());
    h_->add_song("middle", 660);
    h_->send(command::InitPlayer{"c", quad_, {}, false});
    h_->load("c", quad_, "middle", false);
    ASSERT_TRUE(h_->app().wait_for("c", "PAUSED"));

    auto from = h_->app().size();
    pulse_.kill();
    EXPECT_TRUE(h_->app().wait_for("a", "PAUSED", from));
    EXPECT_TRUE(h_->app().wait_for("b", "PAUSED", from));
    EXPECT_TRUE(eventually([&] { return h_->speakers().empty(); }));
    EXPECT_EQ(h_->pause("b", quad_).has_value(), true) << "a person pauses zone b meanwhile";
    h_->send(command::Play{"c", quad_});

    from = h_->app().size();
    ASSERT_TRUE(pulse_.start());
    EXPECT_TRUE(eventually([&] { return listed(stereo_) && listed(quad_); }))
        << "the host reconnects and lists the sinks again";
    ASSERT_TRUE(h_->app().wait_for("a", "PLAYING", from)) << "the loss paused it";
    ASSERT_TRUE(h_->app().wait_for("c", "PLAYING", from)) << "the play sent meanwhile";
    ASSERT_TRUE(h_->app().wait_for("b", "PAUSED", from)) << "zone b is back, paused";
    EXPECT_TRUE(none_after("b", "PLAYING", from));
    EXPECT_TRUE(sounds("velmora_stereo", 2, 0, 440));
    const auto quad = velmora::test::record_monitor("velmora_quad", 4, 800ms);
    const auto front = velmora::test::channel_of(quad, 4, 0);
    EXPECT_GT(velmora::test::tone_amplitude(front, 48000, 660), 0.05) << "zone c sounds";
    EXPECT_LT(velmora::test::tone_amplitude(front, 48000, 1000), 0.005) << "zone b is silent";
}

// The signed address of a streamed song ran out while the server was away:
// the page is asked for the song again (it holds the way to a new address)
// instead of a reload that can only fail.
TEST_F(DeviceLossTest, ASongWhoseAddressExpiredMeanwhileIsAskedOfThePageAgain) {
    testing::HttpTestServer server;
    testing::TempDir files;
    const auto song = files.path() / "song.ogg";
    testing::make_tone_file(song, testing::ToneFormat::Ogg, {{660, 30.0}}, 48000, 2);
    server.serve("/song", testing::read_file(song));
    const auto expires = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count() +
                         10;  // inside the margin kept for a download to finish

    h_->send(command::InitPlayer{"b", quad_, {}, false});
    h_->load("b", quad_, "streamed", true,
             server.url("/song?Expires=" + std::to_string(expires) + "&Signature=x"));
    ASSERT_TRUE(h_->app().wait_for("b", "PLAYING"));
    auto from = h_->app().size();
    pulse_.kill();
    const auto paused = h_->app().wait_for("b", "PAUSED", from);
    ASSERT_TRUE(paused);
    const auto requests_before = server.requests().size();

    from = h_->app().size();
    ASSERT_TRUE(pulse_.start());
    const auto expired = h_->app().wait_for("b", "SONG_ADDRESS_EXPIRED", from);
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->request_id(), paused->request_id()) << "the id of the load it belongs to";
    EXPECT_EQ(expired->event().at("songId"), "streamed");
    EXPECT_EQ(expired->event().at("playStatus"), 2) << "it was playing: the page loads it to play";
    EXPECT_NEAR(static_cast<double>(expired->position_ms()),
                static_cast<double>(paused->position_ms()), 100.0);
    EXPECT_TRUE(none_after("b", "LOAD_FAILED", from));
    EXPECT_EQ(server.requests().size(), requests_before) << "no request with the expired address";

    // The page's answer: the same song with a fresh address, where it was.
    h_->send(command::Load{LoadCommand{"b", quad_, "streamed", server.url("/song?Signature=y"),
                                       std::chrono::seconds(30), expired->position_ms(), true}});
    ASSERT_TRUE(h_->app().wait_for("b", "PLAYING", from));
    EXPECT_TRUE(sounds("velmora_quad", 4, 0, 660));
}

// A venue computer starts the program before its sound server.
TEST(SoundServerLaterTest, ZonesMadeBeforeTheServerIsUpPlayOnceItsSinksAppear) {
    velmora::test::PrivatePulse pulse;
    pulse.aim();
    OrchestratorHarness h;
    EXPECT_TRUE(h.speakers().empty());
    const auto stereo = device::calculate_device_id("PulseAudio", kStereo);
    const auto quad = device::calculate_device_id("PulseAudio", kQuad);
    h.add_song("low", 440);
    h.add_song("high", 1000);
    h.send(command::InitPlayer{"a", stereo, {}, false});
    h.load("a", stereo, "low", true);
    h.send(command::InitPlayer{"b", quad, {2, 3}, true});
    h.load("b", quad, "high", false);
    h.send(command::Play{"b", quad});  // a play while nothing can sound yet

    const auto before_server = h.app().size();
    ASSERT_TRUE(pulse.start());
    EXPECT_TRUE(h.app().wait_for(speakers_changed, before_server))
        << "the page is told to ask for the speakers again";
    const auto listed = [&] {
        const auto speakers = h.speakers();
        return std::count_if(speakers.begin(), speakers.end(), [&](const SpeakerResponse& s) {
                   return s.device.id == stereo || s.device.id == quad;
               }) == 2;
    };
    EXPECT_TRUE(eventually(listed)) << "get_speakers fills once the server is up";
    ASSERT_TRUE(h.app().wait_for("a", "PLAYING", 0));
    ASSERT_TRUE(h.app().wait_for("b", "PLAYING", 0));
    EXPECT_FALSE(h.app().wait_for("b", "LOAD_FAILED", 0, 0ms));
    EXPECT_TRUE(sounds("velmora_stereo", 2, 0, 440));
    const auto recorded = velmora::test::record_monitor("velmora_quad", 4, 800ms);
    EXPECT_GT(velmora::test::tone_amplitude(velmora::test::channel_of(recorded, 4, 2), 48000, 1000),
              0.05)
        << "zone b's Advanced Mode channels, known only once the device is";
    EXPECT_LT(velmora::test::tone_amplitude(velmora::test::channel_of(recorded, 4, 0), 48000, 1000),
              0.005);
}

// With the rescue policy loaded, the server would move a stream whose sink
// goes onto another sink: zone B's music must never reach zone A's speakers.
TEST_F(DeviceLossTest, TheRescuePolicyNeverMovesAZoneOntoAnotherZonesSink) {
    const auto module = pulse_.pactl("load-module module-rescue-streams");
    ASSERT_FALSE(module.empty()) << "module-rescue-streams could not be loaded";
    ASSERT_NO_FATAL_FAILURE(play_two_zones());

    const auto from = h_->app().size();
    ASSERT_TRUE(pulse_.unload_sink("velmora_quad"));
    ASSERT_TRUE(h_->app().wait_for("b", "PAUSED", from));
    EXPECT_EQ(velmora::test::streams_on("velmora_stereo"), 1) << "only zone A's stream";
    const auto recorded = velmora::test::record_monitor("velmora_stereo", 2, 1000ms);
    const auto left = velmora::test::channel_of(recorded, 2, 0);
    EXPECT_GT(velmora::test::tone_amplitude(left, 48000, 440), 0.05) << "zone A plays on";
    EXPECT_LT(velmora::test::tone_amplitude(left, 48000, 1000), 0.005)
        << "zone B's music is not on zone A's speakers";
    EXPECT_TRUE(none_after("a", "PAUSED", from));
}

}  // namespace
}  // namespace velmora::orchestrator::test
