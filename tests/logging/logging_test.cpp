/*
 * Runs the logging set-up against real outputs: a log file in a temporary directory, the standard
 * streams and a local crash report endpoint. The fixture starts crash reporting before each test,
 * and the test then starts logging with the options it needs. Records are written through named
 * loggers and looked for in the file, in captured output and, after a flush, among the events at
 * the endpoint. Logging state and spdlog's registry are shared by the whole process, so each test
 * ends with a shutdown.
 */
#include <gtest/gtest.h>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "crash_report/crash_report.hpp"
#include "logging/log_setup.hpp"
#include "logging/logger.hpp"
#include "os_media_controls/mpris_media_controls.hpp"
#include "startup/startup.hpp"
#include "store/store.hpp"
#include "support/crash_endpoint.hpp"
#include "support/temp_dir.hpp"

namespace velmora::logging {
namespace {

using namespace std::chrono_literals;
using velmora::testing::CrashEndpoint;
using velmora::testing::TempDir;

// Binary mode keeps the bytes as they are, so that sizes and whole contents can be compared. A
// file that cannot be opened gives an empty text.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A newline at the end adds no empty line: "a\nb\n" gives two.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Seconds between a "[YYYY-MM-DD][HH:MM:SS]" stamp read as UTC and now.
long long seconds_from_now(const std::string& line) {
    // The stamp starts zeroed because get_time fills in only the fields it parses.
    std::tm stamp{};
    std::istringstream in(line);
    in >> std::get_time(&stamp, "[%Y-%m-%d][%H:%M:%S]");
    // timegm reads the fields as UTC, where mktime would apply the local zone. A line stamped in a
    // local time two hours ahead would thus come out near -7200.
    const auto then = std::chrono::system_clock::from_time_t(timegm(&stamp));
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - then)
        .count();
}

// Logging and crash reporting set up as the program does, against a local
// endpoint and a temporary log directory.
class LoggingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto guard = crash_report::init(startup::client_options({endpoint_.dsn(), "production"}));
        ASSERT_TRUE(guard) << guard.error();
        // The guard moves to the fixture so that it lives past SetUp, for the whole test.
        guard_ = std::move(*guard);
    }
    // Some tests have already called shutdown themselves, so a repeated call must do no harm.
    void TearDown() override { shutdown(); }

    Status start_logging() { return init(LogOptions{dir_.path() / "logs"}); }
    std::filesystem::path log_file() const { return dir_.path() / "logs" / "Velmora.log"; }

    // Members are destroyed in reverse order, so the endpoint outlives the guard that was set up
    // with its address.
    CrashEndpoint endpoint_;
    crash_report::Guard guard_;
    TempDir dir_;
};

TEST_F(LoggingTest, RecordsReachStdoutTheFileAndCrashReportingByLevel) {
    ASSERT_TRUE(start_logging());
    auto log = logger("song");
    ::testing::internal::CaptureStdout();
    log->trace("trace record");
    log->debug("debug record");
    log->info("Loading song");
    log->warn("Stalled download");
    log->error("Failed to load song: timeout");
    const std::string out = ::testing::internal::GetCapturedStdout();

    const auto lines = lines_of(out);
    // Five records were written and four come out: trace lies below the lowest level shown.
    ASSERT_EQ(lines.size(), 4u) << out;
    const std::regex shape(
        R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[velmora_desktop_lib::song\]\[(DEBUG|INFO|WARN|ERROR)\] .*)");
    for (const auto& line : lines) {
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
        EXPECT_LE(std::abs(seconds_from_now(line)), 5) << "time stamp is not UTC: " << line;
    }
    EXPECT_TRUE(lines[0].ends_with("[velmora_desktop_lib::song][DEBUG] debug record"));
    EXPECT_TRUE(lines[1].ends_with("[velmora_desktop_lib::song][INFO] Loading song"));
    EXPECT_TRUE(lines[2].ends_with("[velmora_desktop_lib::song][WARN] Stalled download"));
    EXPECT_TRUE(
        lines[3].ends_with("[velmora_desktop_lib::song][ERROR] Failed to load song: timeout"));
    // The file gets the same bytes as standard output, time stamps included.
    EXPECT_EQ(read_file(log_file()), out);

    // Events may still be on their way to the endpoint, so they are read only after a flush.
    ASSERT_TRUE(crash_report::flush(5s));
    const auto events = endpoint_.events();
    // Only the error becomes an event. The info and warn records travel inside it as breadcrumbs,
    // and the debug record appears in neither.
    ASSERT_EQ(events.size(), 1u);
    const auto& event = events[0];
    EXPECT_EQ(event["level"], "error");
    EXPECT_EQ(event["message"]["formatted"],
              "[velmora_desktop_lib::song] Failed to load song: timeout");
    EXPECT_EQ(event["logger"], "velmora_desktop_lib::song");
    EXPECT_EQ(event["release"], "Velmora@1.10.0");
    EXPECT_EQ(event["environment"], "production");
    const auto& crumbs = event["breadcrumbs"]["values"];
    ASSERT_EQ(crumbs.size(), 2u);
    EXPECT_EQ(crumbs[0]["type"], "log");
    EXPECT_EQ(crumbs[0]["category"], "velmora_desktop_lib::song");
    EXPECT_EQ(crumbs[0]["message"], "[velmora_desktop_lib::song] Loading song");
    EXPECT_EQ(crumbs[0]["level"], "info");
    EXPECT_EQ(crumbs[1]["message"], "[velmora_desktop_lib::song] Stalled download");
    EXPECT_EQ(crumbs[1]["level"], "warning");
}

TEST_F(LoggingTest, BridgeRemovesThePrefixButOutputsKeepTheWholeMessage) {
    LogOptions options{dir_.path() / "logs"};
    options.to_stdout = false;
    ASSERT_TRUE(init(options));
    auto log = logger("orchestrator");
    log->info("zone [a] b] c");
    log->info("first] x\nsecond] y");
    log->error("Failed to load: https://cdn.example.com/s.mp3?Signature=secret");
    ASSERT_TRUE(crash_report::flush(5s));

    const auto file = read_file(log_file());
    // The file keeps the whole message, brackets and later lines included.
    EXPECT_NE(file.find("[INFO] zone [a] b] c\n"), std::string::npos);
    EXPECT_NE(file.find("[INFO] first] x\nsecond] y\n"), std::string::npos);

    const auto events = endpoint_.events();
    ASSERT_EQ(events.size(), 1u);
    const auto& crumbs = events[0]["breadcrumbs"]["values"];
    ASSERT_EQ(crumbs.size(), 2u);
    // Removal runs to the last "] " of the first line. In "[INFO] zone [a] b] c" that is the one
    // before c, so only c is left behind the target. In the next message the line break stops it,
    // and "second] y" stays whole.
    EXPECT_EQ(crumbs[0]["message"], "[velmora_desktop_lib::orchestrator] c");
    EXPECT_EQ(crumbs[1]["message"], "[velmora_desktop_lib::orchestrator] x\nsecond] y");
    // Signed URLs do not leave the machine with their credentials.
    EXPECT_EQ(events[0]["message"]["formatted"],
              "[velmora_desktop_lib::orchestrator] Failed to load: https://cdn.example.com/s.mp3");
}

TEST_F(LoggingTest, LogFileAtTheLimitIsKeptAndOneByteMoreIsBegunAnew) {
    const std::string line_end = "[velmora_desktop_lib::app][INFO] started\n";
    const auto previous = log_file().parent_path() / "Velmora.1.log";
    struct Case {
        std::uintmax_t size;
        bool kept;
    };
    for (const Case each : {Case{kMaxLogFileBytes, true}, Case{kMaxLogFileBytes + 1, false}}) {
        // Each round starts with an empty folder, so a previous file from the first round cannot
        // be taken for one of the second.
        std::filesystem::remove_all(log_file().parent_path());
        std::filesystem::create_directories(log_file().parent_path());
        { std::ofstream(log_file(), std::ios::binary | std::ios::trunc) << "x"; }
        // Growing the file fills it with zero bytes up to the exact size. The single "x" at its
        // start marks it, so that it can be recognized after it has moved.
        std::filesystem::resize_file(log_file(), each.size);

        LogOptions options{dir_.path() / "logs"};
        options.to_stdout = false;
        ASSERT_TRUE(init(options));
        logger("app")->info("started");
        shutdown();

        // A file at the limit is kept; the first line past it moves it to
        // the previous file's place.
        EXPECT_EQ(std::filesystem::exists(previous), each.kept) << "starting size " << each.size;
        if (each.kept) {
            EXPECT_EQ(std::filesystem::file_size(previous), kMaxLogFileBytes);
            std::ifstream old(previous, std::ios::binary);
            EXPECT_EQ(old.get(), 'x');
        }
        const auto text = read_file(log_file());
        // The time stamp takes 22 characters, 12 for "[YYYY-MM-DD]" and 10 for "[HH:MM:SS]". A
        // size of exactly one line shows that nothing of the old content is left in the current
        // file.
        EXPECT_EQ(text.size(), 22 + line_end.size()) << "starting size " << each.size;
        EXPECT_TRUE(text.ends_with(line_end)) << text;
    }
}

TEST_F(LoggingTest, TheLogRotatesPastItsSizeLimitWhileRunningKeepingOnePreviousFile) {
    LogOptions options{dir_.path() / "logs"};
    options.to_stdout = false;
    // A small limit makes the log rotate many times within one run.
    options.max_file_bytes = 4096;
    ASSERT_TRUE(init(options));
    const std::string padding(100, 'p');
    constexpr int kLines = 200;  // about 27 KB: several rotations
    for (int i = 0; i < kLines; ++i) {
        logger("app")->info("line {} {}", i, padding);
    }
    shutdown();

    const auto dir = log_file().parent_path();
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no fixed order, so the names are sorted before the comparison.
    // Exactly two may remain, however often the log has rotated.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Velmora.1.log", "Velmora.log"}));
    EXPECT_LE(std::filesystem::file_size(log_file()), 4096u);
    EXPECT_LE(std::filesystem::file_size(dir / "Velmora.1.log"), 4096u);
    // The newest line is in the current file, and the previous file ends
    // where the current one begins.
    const auto current = lines_of(read_file(log_file()));
    const auto before = lines_of(read_file(dir / "Velmora.1.log"));
    ASSERT_FALSE(current.empty());
    ASSERT_FALSE(before.empty());
    // The space after the number keeps it from matching the beginning of a longer one.
    EXPECT_NE(current.back().find("line " + std::to_string(kLines - 1) + " "), std::string::npos);
    const auto number = [](const std::string& line) {
        const auto at = line.find("line ") + 5;
        return std::stoi(line.substr(at, line.find(' ', at) - at));
    };
    // Consecutive numbers across the two files show that no line was lost or written twice at the
    // rotation.
    EXPECT_EQ(number(before.back()) + 1, number(current.front()));
}

// Set-up must also reach loggers that already exist. The first comes from logger(); the second is
// registered with spdlog directly and has a null sink, so its lines can get to the file only if
// set-up replaces that sink.
TEST_F(LoggingTest, LoggersMadeBeforeSetUpWriteToItsOutputs) {
    auto early = logger("early_module");
    // A module that registered a logger of its own under its target.
    auto own = std::make_shared<spdlog::logger>("velmora_desktop_lib::own_module",
                                                std::make_shared<spdlog::sinks::null_sink_mt>());
    spdlog::register_logger(own);

    LogOptions options{dir_.path() / "logs"};
    options.to_stdout = false;
    ASSERT_TRUE(init(options));
    early->info("early line");
    // A new spdlog logger starts at level info, so this line also shows that set-up lowered the
    // level to debug, while the trace record after it stays out.
    own->debug("own line");
    own->trace("never");
    // The registry outlives the test, so the logger is taken out again.
    spdlog::drop(own->name());

    // Logging is still running here, so lines must be in the file without waiting for a shutdown.
    const auto file = read_file(log_file());
    EXPECT_NE(file.find("[velmora_desktop_lib::early_module][INFO] early line\n"),
              std::string::npos)
        << file;
    EXPECT_NE(file.find("[velmora_desktop_lib::own_module][DEBUG] own line\n"), std::string::npos)
        << file;
    EXPECT_EQ(file.find("never"), std::string::npos);
    // The short and the full name lead to one logger, and set-up has kept the object handed out
    // before it.
    EXPECT_EQ(logger("early_module"), early);
    EXPECT_EQ(logger("velmora_desktop_lib::early_module"), early);
}

TEST_F(LoggingTest, ModulesFirstLoggingAfterSetUpReachTheLogFile) {
    LogOptions options{dir_.path() / "logs"};
    options.to_stdout = false;
    ASSERT_TRUE(init(options));
    // A name that already carries the program's prefix must not get it twice.
    logging::logger("velmora_desktop_lib::song")->error("song line");
    logging::logger("device")->info("device line");

    const auto file = read_file(log_file());
    EXPECT_NE(file.find("[velmora_desktop_lib::song][ERROR] song line\n"), std::string::npos)
        << file;
    EXPECT_NE(file.find("[velmora_desktop_lib::device][INFO] device line\n"), std::string::npos)
        << file;
}

// Every target the program's modules log under, as the modules name it.
struct ModuleTarget {
    const char* module;
    const char* target;
};
// The last entry is the root target, which stands for itself and gets no prefix.
constexpr ModuleTarget kModuleTargets[] = {
    {"app", "velmora_desktop_lib::app"},
    {"audio", "velmora_desktop_lib::audio"},
    {"console", "velmora_desktop_lib::console"},
    {"core", "velmora_desktop_lib::core"},
    {"device", "velmora_desktop_lib::device"},
    {"download_manager", "velmora_desktop_lib::download_manager"},
    {"image_cache", "velmora_desktop_lib::image_cache"},
    {"interruption", "velmora_desktop_lib::interruption"},
    {"multi_channel_player", "velmora_desktop_lib::multi_channel_player"},
    {"net", "velmora_desktop_lib::net"},
    {"orchestrator", "velmora_desktop_lib::orchestrator"},
    {"os_media_controls", "velmora_desktop_lib::os_media_controls"},
    {"runtime", "velmora_desktop_lib::runtime"},
    {"shell", "velmora_desktop_lib::shell"},
    {"song", "velmora_desktop_lib::song"},
    {"store", "velmora_desktop_lib::store"},
    {"updater", "velmora_desktop_lib::updater"},
    {"webview", "velmora_desktop_lib::webview"},
    {"velmora_desktop_lib", "velmora_desktop_lib"},
};

// Every logger spdlog knows under the program's targets writes to the shared
// outputs and nowhere else.
void expect_all_loggers_on_shared_outputs() {
    // spdlog holds its registry lock during apply_all, so the callback must not call back into the
    // registry. A failed ASSERT leaves only the callback, and the remaining loggers are still
    // checked.
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& each) {
        // Loggers outside the program's targets, such as spdlog's default one, may write where
        // they like.
        if (each->name() != kRootTarget && !each->name().starts_with(kTargetPrefix)) {
            return;
        }
        ASSERT_EQ(each->sinks().size(), 1u) << each->name();
        EXPECT_EQ(each->sinks().front(), shared_sinks()) << each->name();
    });
}

TEST_F(LoggingTest, EveryModuleTargetReachesTheFileAndCrashReports) {
    LogOptions options{dir_.path() / "logs"};
    options.to_stdout = false;
    ASSERT_TRUE(init(options));
    for (const auto& each : kModuleTargets) {
        logger(each.module)->info("a line of {}", each.module);
    }
    // Breadcrumbs reach the endpoint only as part of an event, so one error is needed to carry the
    // info lines above.
    logger("app")->error("the event that carries the breadcrumbs");
    ASSERT_TRUE(crash_report::flush(5s));

    const auto file = read_file(log_file());
    const auto events = endpoint_.events();
    ASSERT_EQ(events.size(), 1u);
    const auto& crumbs = events[0]["breadcrumbs"]["values"];
    for (const auto& each : kModuleTargets) {
        const std::string target = each.target;
        const std::string text = std::string("a line of ") + each.module;
        EXPECT_NE(file.find("[" + target + "][INFO] " + text + "\n"), std::string::npos)
            << target << "\n"
            << file;
        // The breadcrumb is looked up by its full message, so its place in the list does not
        // matter.
        const auto crumb = std::find_if(crumbs.begin(), crumbs.end(), [&](const auto& c) {
            return c["message"] == "[" + target + "] " + text;
        });
        // This must stop the test, since the next line reads through the iterator.
        ASSERT_NE(crumb, crumbs.end()) << target;
        EXPECT_EQ((*crumb)["category"], target);
    }
    expect_all_loggers_on_shared_outputs();
}

// The store and the media controls once made loggers of their own after
// logging had started, and their lines went only to the console.
TEST_F(LoggingTest, StoreAndMediaControlsLinesReachTheFileWhenFirstMadeAfterSetUp) {
    LogOptions options{dir_.path() / "logs"};
    options.to_stdout = false;
    ASSERT_TRUE(init(options));
    const auto store_file = dir_.path() / "settings.json";
    { std::ofstream(store_file) << "[1, 2"; }
    // The file holds an array that is never closed. Opening must still succeed, with a warning in
    // place of an error.
    ASSERT_TRUE(store::Store::open(store_file, std::nullopt));
    {
        os_media_controls::MprisMediaControls::Options mpris;
        mpris.bus_name = "org.mpris.MediaPlayer2.velmora_logging_test";
        // The controls live only inside this block, so they are gone again before the flush and
        // the reading of the file.
        os_media_controls::MprisMediaControls controls(mpris);
    }
    ASSERT_TRUE(crash_report::flush(5s));

    const auto file = read_file(log_file());
    EXPECT_NE(file.find("[velmora_desktop_lib::store][WARN] store file \"" + store_file.string() +
                        "\" could not be read"),
              std::string::npos)
        << file;
    // Published on the test bus, or unavailable without one: a line either way.
    EXPECT_NE(file.find("[velmora_desktop_lib::os_media_controls]"), std::string::npos) << file;
    expect_all_loggers_on_shared_outputs();
}

TEST_F(LoggingTest, LoggersFromManyThreadsShareOneLoggerPerTarget) {
    LogOptions options{dir_.path() / "logs"};
    options.to_stdout = false;
    ASSERT_TRUE(init(options));
    constexpr int kThreads = 8;
    constexpr int kLines = 50;
    // The vector has its full size before the threads start, and each thread writes only its own
    // slot, so no lock is needed.
    std::vector<std::shared_ptr<spdlog::logger>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        threads.emplace_back([&seen, t] {
            for (int i = 0; i < kLines; ++i) {
                seen[t] = logger("shared_target");
                seen[t]->info("line {} of {}", i, t);
            }
        });
    }
    for (auto& each : threads) {
        each.join();
    }
    for (const auto& each : seen) {
        EXPECT_EQ(each, seen[0]);
    }
    const auto lines = lines_of(read_file(log_file()));
    // 8 threads with 50 lines each make 400. A lost line, or two run together, would change the
    // count.
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    ASSERT_TRUE(crash_report::flush(5s));
    // Info records alone make no event.
    EXPECT_TRUE(endpoint_.events().empty());
}

// Runs `work` on a thread of its own without the power to pass file
// permissions (root's CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH; capabilities
// belong to a thread), so that a read-only folder refuses root as it refuses
// the venue's user.
void without_permission_override(const std::function<void()>& work) {
    std::thread([&] {
        // A pid of 0 means the calling thread, so the rest of the test process keeps its
        // capabilities.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 of the interface spreads the capability bits over two structs of 32 bits each.
        // Both capabilities dropped here have numbers below 32, so they are in the first.
        std::array<__user_cap_data_struct, 2> data{};
        ASSERT_EQ(::syscall(SYS_capget, &header, data.data()), 0);
        const auto drop = (1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH);
        // Only the effective set is reduced, which is the one the kernel checks on file access.
        // Without root the bits are already clear and nothing changes.
        data[0].effective &= ~drop;
        ASSERT_EQ(::syscall(SYS_capset, &header, data.data()), 0);
        // Reached only if both system calls succeed; a failed ASSERT returns from the thread's
        // function before the work is done.
        work();
    }).join();
}

// The ways a venue's log can be unwritable; each leaves logging running on
// standard error and crash reports, and says why.
TEST_F(LoggingTest, AnUnwritableLogNeverStopsLoggingAndSaysWhy) {
    // prepare gets an empty root folder, puts the obstacle in place and returns the log directory
    // to use. reason is the part of the error text that tells the cases apart.
    struct Case {
        const char* name;
        std::function<std::filesystem::path(const std::filesystem::path&)> prepare;
        const char* reason;
    };
    namespace fs = std::filesystem;
    const std::vector<Case> cases = {
        {"folder blocked by a file",
         [](const fs::path& root) {
             std::ofstream(root / "blocker") << "a file where the folder should be";
             return root / "blocker" / "logs";
         },
         "could not create log directory"},
        {"file replaced by a folder",
         [](const fs::path& root) {
             fs::create_directories(root / "logs" / "Velmora.log");
             return root / "logs";
         },
         "could not open log file"},
        {"file unreadable",
         [](const fs::path& root) {
             fs::create_directories(root / "logs");
             std::ofstream(root / "logs" / "Velmora.log") << "yesterday\n";
             fs::permissions(root / "logs" / "Velmora.log", fs::perms::none);
             return root / "logs";
         },
         "could not open log file"},
        {"folder read-only",
         [](const fs::path& root) {
             fs::create_directories(root / "logs");
             fs::permissions(root / "logs", fs::perms::owner_read | fs::perms::owner_exec);
             return root / "logs";
         },
         "could not open log file"},
    };
    // Made once, before the first init, and used in every round, so a failed set-up must serve
    // existing loggers too.
    auto log = logger("song");
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        TempDir root;
        const auto dir = each.prepare(root.path());
        Status status;
        ::testing::internal::CaptureStderr();
        // Set-up and the record both run on the restricted thread, as opening the file there is
        // what has to fail. The helper joins the thread, so status can be read afterwards.
        without_permission_override([&] {
            status = init(LogOptions{dir});
            log->error("Failed to load song: {}", each.name);
        });
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(status);
        EXPECT_NE(status.error().find(each.reason), std::string::npos) << status.error();
        // The error returned by init stays available afterwards through file_problem.
        EXPECT_EQ(file_problem(), status.error());
        EXPECT_NE(err.find("[velmora_desktop_lib::logging][ERROR] Cannot write the log file, "
                           "logging to standard error only: " +
                           status.error()),
                  std::string::npos)
            << err;
        // A record written after the failed set-up must still come out on standard error.
        EXPECT_NE(err.find(std::string("[velmora_desktop_lib::song][ERROR] Failed to load song: ") +
                           each.name),
                  std::string::npos)
            << err;
    }
    ASSERT_TRUE(crash_report::flush(5s));
    const auto events = endpoint_.events();
    // Each case sends two errors, the set-up failure and the song's, so four cases make eight
    // events.
    ASSERT_EQ(events.size(), 2 * cases.size()) << "every error reaches crash reports";
    // The first event is the set-up failure, because init reports it before the song's error is
    // logged.
    EXPECT_EQ(events[0]["message"]["formatted"].get<std::string>().rfind(
                  "[velmora_desktop_lib::logging] Cannot write the log file", 0),
              0U);

    // A log that can be written again clears the problem.
    ASSERT_TRUE(start_logging());
    EXPECT_EQ(file_problem(), "");
}

}  // namespace
}  // namespace velmora::logging
