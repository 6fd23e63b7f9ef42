/*
 * Sends commands by name through the dispatcher and checks both ends: the JSON answer a caller
 * gets and the request that reaches the queue behind it. The fixture registers one sender per
 * queue in the shared state and keeps the receivers, so a test decides whether a worker answers,
 * drops replies, is missing or starts late. Answers come back through a callback that fills a
 * future. To compare requests, a test closes the queue, joins the worker and then reads what it
 * saw. The now-playing commands use neither queue but a media controls object registered in the
 * same state.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatcher.hpp"
#include "commands/stand_in_workers.hpp"
#include "logging/logger.hpp"
#include "os_media_controls/recording_app_handle.hpp"
#include "runtime/thread_pool.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"

namespace velmora::commands {
namespace {

using download_manager::DownloadCommand;
using nlohmann::json;
using orchestrator::OrchestratorCommand;
using testing::StandInWorker;
using namespace std::chrono_literals;

// Limits the wait for an answer, so that a lost reply shows up as a failed comparison instead of a
// hanging test.
constexpr auto kAnswerTimeout = velmora::test::kEventDeadline;

json with_params(json params) {
    return json{{"params", std::move(params)}};
}

const json kBase = {{"zoneId", "z1"}, {"deviceId", "d1"}};

// Keys in the extra object win over the base ones, and kBase itself stays unchanged because a copy
// is updated.
json base_and(json extra) {
    json params = kBase;
    params.update(extra);
    return params;
}

// Until a run_ method is called, the receivers sit in the fixture and requests pile up in the
// queues unread. Several tests rely on this to fill a queue, to prove that it stayed empty, or to
// close it by assigning an empty receiver.
class CommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto [otx, orx] = runtime::make_channel<OrchestratorCommand>(runtime::kCommandQueueBound);
        auto [dtx, drx] = runtime::make_channel<DownloadCommand>(runtime::kCommandQueueBound);
        // The fixture's copies must be made before the originals are moved into the state below.
        // They let a test close a queue that the dispatcher also sends to.
        orchestrator_tx_ = otx;
        downloads_tx_ = dtx;
        state_->manage(std::move(otx));
        state_->manage(std::move(dtx));
        orchestrator_rx_ = std::move(orx);
        downloads_rx_ = std::move(drx);
    }

    void TearDown() override {
        // Closing lets the stand-in loops drain and end.
        orchestrator_tx_.close();
        downloads_tx_.close();
        // Resetting an optional that was never filled does nothing, so tests that start no worker
        // come through here too. Those that read the seen requests have already closed their queue
        // once.
        orchestrator_.reset();
        downloads_.reset();
        pool_.stop();
    }

    // Moves the receiver into the worker, so it can be called once per test, and not after a test
    // has given the receiver away or replaced it.
    void run_orchestrator(void (*answer)(OrchestratorCommand&) = testing::answer_orchestrator) {
        orchestrator_.emplace(std::move(orchestrator_rx_), answer);
    }

    void run_downloads(std::string delete_failure = "") {
        // The text is captured by value because the worker goes on calling this lambda after
        // run_downloads() has returned.
        downloads_.emplace(std::move(downloads_rx_), [delete_failure](DownloadCommand& request) {
            testing::answer_downloads(request, delete_failure);
        });
    }

    void run_downloads_dropping_replies() {
        downloads_.emplace(std::move(downloads_rx_), testing::drop_reply<DownloadCommand>);
    }

    std::future<Answer> start(const std::string& name, json args) {
        // The callback may run on a pool thread after start() has returned, or after call() has
        // given up waiting. Its own share of the promise keeps the promise alive until then.
        auto promise = std::make_shared<std::promise<Answer>>();
        auto answer = promise->get_future();
        const bool handled = dispatcher_.dispatch(
            name, std::move(args), [promise](Answer result) { promise->set_value(result); });
        EXPECT_TRUE(handled) << name;
        return answer;
    }

    Answer call(const std::string& name, json args = json::object()) {
        auto answer = start(name, std::move(args));
        if (answer.wait_for(kAnswerTimeout) != std::future_status::ready) {
            // The timeout becomes an ordinary error answer, so call_text() shows the command's
            // name in the failed comparison.
            return error("no answer to " + name);
        }
        return answer.get();
    }

    // The answer's JSON text, or "error: " and its text.
    std::string call_text(const std::string& name, json args = json::object()) {
        auto answer = call(name, std::move(args));
        // Comparing the dumped text also checks the JSON type: a string keeps its quotes, and a
        // float zero reads 0.0 where an integer zero reads 0.
        return answer ? answer->dump() : "error: " + answer.error();
    }

    // Every request the stand-in took, once its queue is closed and drained.
    std::vector<std::string> orchestrator_seen() {
        // The order matters: closing lets the worker finish what is queued and end, joining waits
        // for that, and only then is its list complete and free of concurrent writes. The state
        // still holds a sender of this queue, so letting go of this one would not be the same as
        // closing. A worker must have been started, and nothing can be sent afterwards.
        orchestrator_tx_.close();
        orchestrator_->join();
        return orchestrator_->seen();
    }

    std::vector<std::string> downloads_seen() {
        downloads_tx_.close();
        downloads_->join();
        return downloads_->seen();
    }

    // Declared first because the dispatcher below is built from the pool's executor and the state.
    // Members are destroyed in reverse order, so both outlive the dispatcher.
    runtime::ThreadPool pool_{"shell", 2};
    std::shared_ptr<SharedState> state_ = std::make_shared<SharedState>();
    Dispatcher dispatcher_{pool_.executor(), state_};
    OrchestratorSender orchestrator_tx_;
    DownloadSender downloads_tx_;
    runtime::Receiver<OrchestratorCommand> orchestrator_rx_;
    runtime::Receiver<DownloadCommand> downloads_rx_;
    std::optional<StandInWorker<OrchestratorCommand>> orchestrator_;
    std::optional<StandInWorker<DownloadCommand>> downloads_;
};

TEST(CommandNames, TheTwentyTwoAreMatchedExactly) {
    ASSERT_EQ(command_names().size(), 22U);
    for (std::size_t i = 0; i < command_names().size(); ++i) {
        // The position in the name list is also the enumerator's value, so a name inserted in one
        // place and not in the other fails here.
        EXPECT_EQ(find_command(command_names()[i]), static_cast<CommandId>(i));
    }
    // Near misses in turn: other case, a trailing space, nothing at all, a name cut short, and
    // names with one letter too many or too few. Lookup neither trims nor folds case nor accepts a
    // prefix.
    for (const char* other :
         {"Load", "get_speaker", "LOAD", "load ", "", "pau", "plugin:event|emit",
          "set_now_playing_playback_statusx", "init_players"}) {
        EXPECT_FALSE(find_command(other).has_value()) << other;
    }
    EXPECT_EQ(not_found("Load"), "Command Load not found");
}

TEST_F(CommandsTest, UnknownNamesAreLeftToTheShell) {
    bool answered = false;
    for (const char* name : {"Load", "get_speaker"}) {
        EXPECT_FALSE(dispatcher_.dispatch(name, json::object(), [&](Answer) { answered = true; }));
    }
    // Waits for work that a wrong dispatch might have posted. Without it the flag could be read
    // before a late callback had set it.
    pool_.join();
    EXPECT_FALSE(answered);
}

// Runs the commands one after another and checks the two sides separately: first each answer,
// then, after the queue is closed, the whole list of requests. As a call returns only when it is
// answered, the requests must appear in the order of the cases.
TEST_F(CommandsTest, EachCommandAnswersItsFormAndSendsItsRequest) {
    run_orchestrator();
    run_downloads();
    struct Case {
        std::string name;
        json args;
        std::string answer;
        std::string request;  // empty: none expected on that queue
    };
    const std::string default_speaker =
        R"({"device":{"id":"default-velmora-output-device","host_id":"PulseAudio",)"
        R"("rodio_device_index":1,"rodio_device_name":"Sink default-velmora-output-device",)"
        R"("device_name":"Sink default-velmora-output-device","channels":2},"volume":1.0})";
    // The arguments also cover the edges of reading them. Channel 65535 is the largest 16-bit
    // value, the integer 1 is taken as a volume, and a song duration of 245 s arrives as
    // 245000000000 ns. An absent duration and a null URL both arrive as none, base parameters may
    // come as a plain array in field order, and an unknown key such as extra is ignored.
    const std::vector<Case> orchestrator_cases = {
        {"init_player", with_params(base_and({{"channels", {2, 3}}, {"isAdvancedMode", true}})),
         "null", "InitPlayer z1 d1 [ 2 3 ] 1"},
        {"enable_channel", with_params(base_and({{"channel", 3}})), "null",
         "EnableChannel z1 d1 3"},
        {"disable_channel", with_params(base_and({{"channel", 65535}})), "null",
         "DisableChannel z1 d1 65535"},
        {"load",
         with_params(base_and({{"songId", "s1"},
                               {"songSignedUrl", "https://x/s1?sig=1"},
                               {"songDuration", 245},
                               {"positionMs", 1234},
                               {"autoplay", true}})),
         "null", "Load z1 d1 s1 \"https://x/s1?sig=1\" 245000000000ns 1234 1"},
        {"load",
         with_params(base_and({{"songId", "s2"},
                               {"songSignedUrl", nullptr},
                               {"positionMs", 0},
                               {"autoplay", false}})),
         "null", "Load z1 d1 s2 none none 0 0"},
        {"play", with_params(kBase), "null", "Play z1 d1"},
        {"play", with_params({"z2", "d2"}), "null", "Play z2 d2"},
        {"pause", with_params(kBase), "12500", "Pause z1 d1"},
        {"stop", with_params(kBase), "null", "Stop z1 d1"},
        {"seek", with_params(base_and({{"positionMs", 90000}})), "null", "Seek z1 d1 90000"},
        {"get_volume", with_params(kBase), "0.5", "GetVolume z1 d1"},
        {"set_volume", with_params(base_and({{"volume", 1}})), "null", "SetVolume z1 d1 1"},
        {"set_channel_volume", with_params(base_and({{"channel", 2}, {"volume", 0.25}})), "null",
         "SetChannelVolume z1 d1 2 0.25"},
        {"get_speakers", json::object(),
         R"([{"device":{"id":"a","host_id":"PulseAudio","rodio_device_index":1,)"
         R"("rodio_device_name":"Sink a","device_name":"Sink a","channels":2},"volume":1.0},)"
         R"({"device":{"id":"b","host_id":"PulseAudio","rodio_device_index":1,)"
         R"("rodio_device_name":"Sink b","device_name":"Sink b","channels":4},"volume":1.0}])",
         "GetSpeakers"},
        {"get_default_speaker", json::object(), default_speaker, "GetDefaultSpeaker"},
        {"clear_zone_players", json::object(), "null", "ClearZonePlayers"},
        {"set_sentry_user",
         with_params({{"id", "u1"}, {"email", "a@b.c"}, {"accountId", "acc"}, {"extra", 1}}),
         "null", "SetSentryUser u1 a@b.c acc"},
    };
    for (const auto& c : orchestrator_cases) {
        EXPECT_EQ(call_text(c.name, c.args), c.answer) << c.name << " " << c.args.dump();
    }
    // Here the song duration is passed on as the plain number 61, unlike the load command's, which
    // is converted. A playlist may also be given as an array, with its id as the first element.
    const std::vector<Case> download_cases = {
        {"clear_storage", json::object(), "null", "ClearStorage"},
        {"get_storage_usage", json::object(), "\"1.50 KB\"", "GetStorageUsage"},
        {"download_songs",
         with_params(
             {{"playlist", {{"id", "p1"}}},
              {"songs",
               {{{"id", "s1"}, {"signedUrl", "https://x/1"}, {"duration", 61}}, {{"id", "s2"}}}}}),
         "null", R"(DownloadSongs p1 [(s1 "https://x/1" 61)(s2 none none)])"},
        {"delete_songs",
         with_params(
             {{"playlist", {"p1"}}, {"songs", {{{"id", "s1"}}}}, {"isPartialDeletion", true}}),
         "null", "DeleteSongs p1 [(s1 none none)] 1"},
    };
    for (const auto& c : download_cases) {
        EXPECT_EQ(call_text(c.name, c.args), c.answer) << c.name << " " << c.args.dump();
    }

    std::vector<std::string> wanted;
    for (const auto& c : orchestrator_cases) {
        wanted.push_back(c.request);
    }
    EXPECT_EQ(orchestrator_seen(), wanted);
    wanted.clear();
    for (const auto& c : download_cases) {
        wanted.push_back(c.request);
    }
    EXPECT_EQ(downloads_seen(), wanted);
}

// The worker takes each request and lets its reply go without a value. The commands must then
// still answer, with a fallback of the right JSON type, rather than fail or wait for ever.
TEST_F(CommandsTest, RepliesThatCloseUnansweredGiveTheStandInValues) {
    run_orchestrator(testing::drop_reply<OrchestratorCommand>);
    run_downloads_dropping_replies();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"pause", "0"},
        {"get_volume", "0.0"},
        {"get_speakers", "[]"},
        {"get_default_speaker",
         R"({"device":{"id":"","host_id":"","rodio_device_index":0,"rodio_device_name":"",)"
         R"("device_name":"","channels":0},"volume":0.0})"},
        {"get_storage_usage", R"("Could not retrieve memory usage.")"},
        {"delete_songs", "null"},
    };
    // One set of arguments serves all the cases: it holds the keys that any of them needs, and the
    // commands skip the rest.
    const json args = with_params(base_and(
        {{"playlist", {{"id", "p"}}}, {"songs", json::array()}, {"isPartialDeletion", false}}));
    for (const auto& [name, answer] : cases) {
        EXPECT_EQ(call_text(name, args), answer) << name;
    }
}

TEST_F(CommandsTest, DeleteSongsPassesTheManagersAnswer) {
    run_downloads("Failed to delete audio file: No such file or directory (os error 2)");
    const json args = with_params(
        {{"playlist", {{"id", "p"}}}, {"songs", {{{"id", "s"}}}}, {"isPartialDeletion", false}});
    EXPECT_EQ(call_text("delete_songs", args),
              "error: Failed to delete audio file: No such file or directory (os error 2)");
    // A failed deletion leaves the worker and its queue in use, so the next request is answered as
    // usual.
    EXPECT_EQ(call_text("get_storage_usage"), "\"1.50 KB\"");
}

// No worker is started, so a request sent by mistake would stay in its queue, where the two checks
// at the end would find it.
TEST_F(CommandsTest, UnreadableArgumentsAreRefusedBeforeAnythingIsSent) {
    const std::string prefix = "error: invalid args `params` for command ";
    // A few cases depend on the order or limits of the checks. The load call without a song also
    // lacks both ids, yet songId is the field named, so its own fields are checked before the base
    // ones. An array is accepted for the base parameters if it has 2 elements, but not for load.
    // 1e39 is a valid double but lies above the largest f32, about 3.4e38, so it is refused
    // instead of becoming infinity.
    const std::vector<std::tuple<std::string, json, std::string>> cases = {
        {"load", json::object(), "`load`: command load missing required key params"},
        {"load", json::array(), "`load`: command load missing required key params"},
        {"load", json(nullptr), "`load`: command load missing required key params"},
        {"load", with_params(json::array()),
         "`load`: invalid type: sequence, expected struct LoadParameters"},
        {"load", with_params({{"positionMs", 1}, {"autoplay", true}}),
         "`load`: missing field `songId`"},
        {"play", with_params({{"zoneId", "z"}}), "`play`: missing field `deviceId`"},
        {"play", with_params({"z"}),
         "`play`: invalid length 1, expected struct BaseParameters with 2 elements"},
        {"seek", with_params(base_and({{"positionMs", -1}})),
         "`seek`: invalid value: integer `-1`, expected u64"},
        {"set_volume", with_params(base_and({{"volume", 1e39}})),
         "`set_volume`: invalid value: floating point "
         "`1000000000000000000000000000000000000000.0`, "
         "expected a finite f32"},
        {"set_channel_volume", with_params(base_and({{"channel", 1}, {"volume", -1e39}})),
         "`set_channel_volume`: invalid value: floating point "
         "`-1000000000000000000000000000000000000000.0`, "
         "expected a finite f32"},
        {"set_volume", with_params(base_and({{"volume", "1"}})),
         "`set_volume`: invalid type: string \"1\", expected f32"},
        {"set_sentry_user", with_params({{"id", "u"}, {"email", "e"}, {"accountId", nullptr}}),
         "`set_sentry_user`: invalid type: null, expected a string"},
        {"download_songs", with_params({{"songs", json::array()}}),
         "`download_songs`: missing field `playlist`"},
    };
    for (const auto& [name, args, text] : cases) {
        EXPECT_EQ(call_text(name, args), prefix + text) << args.dump();
    }
    EXPECT_FALSE(orchestrator_rx_.try_receive().has_value());
    EXPECT_FALSE(downloads_rx_.try_receive().has_value());
}

TEST_F(CommandsTest, CommandsWithoutArgumentIgnoreWhatTheCallCarries) {
    run_orchestrator();
    run_downloads();
    // The last value has a params object that would be refused elsewhere, since its zoneId is a
    // number. Getting an answer shows that these commands do not read params at all.
    for (const json& args : {json::object(), with_params(42), json::array(), json("text"),
                             json{{"params", {{"zoneId", 1}}}, {"other", nullptr}}}) {
        EXPECT_EQ(call("get_speakers", args)->size(), 2U) << args.dump();
        EXPECT_EQ(call_text("get_storage_usage", args), "\"1.50 KB\"");
        EXPECT_EQ(call_text("clear_zone_players", args), "null");
    }
}

TEST_F(CommandsTest, ClosedOrchestratorQueueFailsItsCommandsOnly) {
    orchestrator_rx_ = {};  // the orchestrator thread has ended
    run_downloads();
    // Holds the keys of every command in the list below, so that each call gets past reading its
    // arguments and fails at the send.
    const json args = with_params(base_and({{"channels", json::array()},
                                            {"isAdvancedMode", false},
                                            {"channel", 0},
                                            {"songId", "s"},
                                            {"positionMs", 0},
                                            {"autoplay", false},
                                            {"volume", 1.0},
                                            {"id", "u"},
                                            {"email", "e"},
                                            {"accountId", "a"}}));
    for (const char* name :
         {"init_player", "enable_channel", "disable_channel", "load", "play", "pause", "stop",
          "seek", "get_volume", "set_volume", "set_channel_volume", "get_speakers",
          "get_default_speaker", "clear_zone_players", "set_sentry_user"}) {
        EXPECT_EQ(call_text(name, args), "error: Failed to send command: channel closed") << name;
    }
    // The download queue is separate and still has its worker, so its commands go on working.
    EXPECT_EQ(call_text("get_storage_usage"), "\"1.50 KB\"");
}

TEST_F(CommandsTest, ClosedDownloadQueueFailsAllButDownloadSongsWhichLogs) {
    // Room for 16 lines is more than the single one expected, so extra lines would be kept and
    // counted too.
    auto captured = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    logging::shared_sinks()->add_sink(captured);
    downloads_rx_ = {};
    run_orchestrator();

    const json args = with_params(
        {{"playlist", {{"id", "p"}}}, {"songs", json::array()}, {"isPartialDeletion", true}});
    for (const char* name : {"clear_storage", "get_storage_usage", "delete_songs"}) {
        EXPECT_EQ(call_text(name, args), "error: Failed to send command: channel closed") << name;
    }
    // This command answers null although its request could not be sent; the log line checked below
    // is the only sign of the failure.
    EXPECT_EQ(call_text("download_songs", args), "null");
    EXPECT_EQ(call_text("get_volume", with_params(kBase)), "0.5");
    // Taken out before the assertions, because a failing ASSERT leaves the test at once and the
    // sink would then stay in the shared list for the tests that follow.
    logging::shared_sinks()->remove_sink(captured);

    auto lines = captured->last_raw();
    // Three other commands failed on the same closed queue, so a single line also shows that those
    // report to the caller without logging.
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].logger_name, "velmora_desktop_lib");
    EXPECT_EQ(lines[0].level, spdlog::level::err);
    EXPECT_EQ(std::string(lines[0].payload.begin(), lines[0].payload.end()),
              "Failed to send command: channel closed");
}

TEST_F(CommandsTest, TheHundredAndFirstRequestWaitsForRoomAndAllAreServedInOrder) {
    auto play = [](int i) {
        return with_params({{"zoneId", "z" + std::to_string(i)}, {"deviceId", "d"}});
    };
    // With no worker running, these 100 requests fill the queue. Each call is answered as soon as
    // its request is queued, not when it is served.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(call_text("play", play(i)), "null") << i;
    }
    auto waiting = start("play", play(100));
    // The call has to wait for room instead of failing or dropping the request. A slow machine
    // cannot make this check fail, since nothing reads the queue until the worker starts below.
    EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);

    run_orchestrator();
    ASSERT_EQ(waiting.wait_for(kAnswerTimeout), std::future_status::ready);
    EXPECT_EQ(waiting.get()->dump(), "null");
    const auto seen = orchestrator_seen();
    ASSERT_EQ(seen.size(), 101U);
    // The request that had to wait comes last, as z100, so waiting neither loses it nor lets it
    // overtake the others.
    for (int i = 0; i <= 100; ++i) {
        EXPECT_EQ(seen[i], "Play z" + std::to_string(i) + " d");
    }
}

TEST_F(CommandsTest, ManyCallsWaitAtOnceWithoutHoldingTheRuntimesThreads) {
    // Three times the queue's room of calls wait on two runtime threads; the
    // stand-in answers only once it holds them all.
    constexpr int kCalls = 300;
    // Collects all 300 reply senders before it answers any. If a waiting call held its pool
    // thread, no more than two could wait at a time, the holder would never reach 300, and the
    // calls would time out.
    std::thread holder([rx = std::move(orchestrator_rx_)]() mutable {
        std::vector<runtime::ReplySender<float>> replies;
        while (replies.size() < kCalls) {
            auto request = rx.blocking_receive();
            ASSERT_TRUE(request.has_value());
            replies.push_back(
                std::move(std::get<orchestrator::command::GetVolume>(*request).reply));
        }
        // The values run from 0.0 to 0.299. The test checks only that each call gets a float, not
        // which one.
        for (std::size_t i = 0; i < replies.size(); ++i) {
            (void)replies[i].send(static_cast<float>(i) / 1000.0F);
        }
    });
    std::vector<std::future<Answer>> answers;
    for (int i = 0; i < kCalls; ++i) {
        answers.push_back(start("get_volume", with_params(kBase)));
    }
    for (auto& answer : answers) {
        ASSERT_EQ(answer.wait_for(kAnswerTimeout), std::future_status::ready);
        auto value = answer.get();
        ASSERT_TRUE(value.ok()) << value.error();
        EXPECT_TRUE(value->is_number_float());
    }
    holder.join();
}

TEST_F(CommandsTest, StateThatWasNeverRegisteredIsNamedInTheRefusal) {
    auto empty = std::make_shared<SharedState>();
    // Shares the fixture's pool but has a state in which nothing was registered. The arguments in
    // both calls are valid, so the refusal comes from the missing state.
    Dispatcher bare(pool_.executor(), empty);
    std::promise<Answer> answered;
    ASSERT_TRUE(bare.dispatch("set_now_playing_volume", with_params({{"volume", 0.5}}),
                              [&](Answer a) { answered.set_value(a); }));
    EXPECT_EQ(answered.get_future().get().error(),
              "state not managed for field `osMediaControls` on command "
              "`set_now_playing_volume`. You must call `.manage()` before using this command");
    // The field named differs by command: osMediaControls for the now-playing ones, sender for one
    // that goes to a queue.
    std::promise<Answer> play;
    ASSERT_TRUE(bare.dispatch("play", with_params(kBase), [&](Answer a) { play.set_value(a); }));
    EXPECT_EQ(play.get_future().get().error(),
              "state not managed for field `sender` on command `play`. You must call "
              "`.manage()` before using this command");
}

TEST_F(CommandsTest, NowPlayingCommandsReachTheMediaControls) {
    testing::TempDir cache_dir;
    auto cache = image_cache::ImageCache::create(cache_dir.path());
    ASSERT_TRUE(cache.ok());
    auto manager = std::make_shared<MediaControlsManager>(
        std::make_shared<testing::RecordingAppHandle>(), std::move(*cache));
    manager->init();
    // Registered after the dispatcher was built, which works because both share the same state
    // object and the lookup happens when a command runs.
    state_->manage(manager);

    EXPECT_EQ(call_text("set_now_playing_volume", with_params({{"volume", 0.3}})), "null");
    EXPECT_EQ(call_text("set_now_playing_volume", with_params({{"volume", "loud"}})),
              "error: invalid args `params` for command `set_now_playing_volume`: invalid type: "
              "string \"loud\", expected f32");
    EXPECT_EQ(call_text("set_now_playing_playback_status",
                        with_params({{"status", {{"play_status", 2}, {"position_ms", 1000}}}})),
              "null");
    // Status 5 lies just outside the accepted range of 1 to 4. The error names the value and not
    // the position, which this call leaves out.
    EXPECT_EQ(call_text("set_now_playing_playback_status",
                        with_params({{"status", {{"play_status", 5}}}})),
              "error: invalid args `params` for command `set_now_playing_playback_status`: "
              "invalid value: 5, expected one of: 1, 2, 3, 4");
    // Only a title and a duration are given; the metadata is accepted without its other fields.
    EXPECT_EQ(call_text("set_now_playing_metadata",
                        with_params({{"metadata", {{"title", "Song"}, {"duration", 61500}}}})),
              "null");
}

}  // namespace
}  // namespace velmora::commands
