/*
 * Checks the start of the program from the choice of settings to the exit code: which DSN and
 * environment win, whether the application is called, and how its failures are reported. Most
 * tests call run() in this process with a lambda as the application, and a CrashEndpoint collects
 * the reports where some are expected. The last test starts the built program through a shell and
 * judges it by its exit code, its error output and its log file. The process environment is shared
 * by all of this, so the fixture clears the two variables before and after each test.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "crash_report/crash_report.hpp"
#include "startup/startup.hpp"
#include "support/crash_endpoint.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"

namespace velmora::startup {
namespace {

using velmora::testing::CrashEndpoint;
using velmora::testing::TempDir;

class StartupTest : public ::testing::Test {
  protected:
    // Also runs as TearDown. A value inherited from the shell that started the tests would
    // otherwise win over the .env files written here.
    void SetUp() override {
        ::unsetenv("VITE_SENTRY_DSN");
        ::unsetenv("VITE_APP_ENV");
    }
    void TearDown() override { SetUp(); }
    void write_dotenv(const std::string& text) { std::ofstream(dir_.path() / ".env") << text; }

    TempDir dir_;
};

TEST_F(StartupTest, BuildSettingsWinAndRunTimeValuesFillOnlyEmptyOnes) {
    ::setenv("VITE_SENTRY_DSN", "https://k@env/1", 1);
    ::setenv("VITE_APP_ENV", "staging", 1);
    const auto built = resolve_settings({"https://k@built/2", "production"});
    EXPECT_EQ(built.dsn, "https://k@built/2");
    EXPECT_EQ(built.environment, "production");
    // An empty string means that the build brought no value, and each of the two settings is then
    // filled from the environment.
    const auto filled = resolve_settings({"", ""});
    EXPECT_EQ(filled.dsn, "https://k@env/1");
    EXPECT_EQ(filled.environment, "staging");

    const auto options = client_options(built);
    EXPECT_EQ(options.release, "Velmora@1.10.0");
    EXPECT_EQ(options.max_breadcrumbs, 100u);
    EXPECT_EQ(options.shutdown_timeout, std::chrono::seconds(30));
}

TEST_F(StartupTest, UnparsableDsnStopsStartUpBeforeTheApplication) {
    // Set by the application, so that staying false shows run() gave up before calling it.
    bool ran = false;
    ::testing::internal::CaptureStderr();
    const int code = run(
        {"nonsense", "production"},
        [&]() -> Result<int> {
            ran = true;
            return 0;
        },
        dir_.path());
    const auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, kStartupFailed);
    EXPECT_FALSE(ran);
    // Compares the whole output, so the message must be the only thing printed.
    EXPECT_EQ(err, "invalid value for DSN\n");
}

TEST_F(StartupTest, EmptyDsnRunsWithReportingOff) {
    // Starts as the opposite of the expected value: if the application were never called, the last
    // check would fail too.
    bool active = true;
    const int code = run(
        {"", "production"},
        [&]() -> Result<int> {
            active = crash_report::is_active();
            return 7;
        },
        dir_.path());
    // A value returned by the application becomes the exit code unchanged.
    EXPECT_EQ(code, 7);
    EXPECT_FALSE(active);
}

TEST_F(StartupTest, DsnFromDotenvServesABuildWithoutOneAndFailuresAreReportedBeforeExit) {
    CrashEndpoint endpoint;
    write_dotenv("VITE_SENTRY_DSN=" + endpoint.dsn() + "\n");
    // The run starts in sub, which has no .env, so the DSN has to come from the parent directory.
    std::filesystem::create_directories(dir_.path() / "sub");
    ::testing::internal::CaptureStderr();
    const int code = run(
        {"", "production"},
        [&]() -> Result<int> {
            EXPECT_TRUE(crash_report::is_active());
            // The exception does not leave run(): it becomes the start-up exit code, a line on
            // stderr and a fatal report.
            throw std::runtime_error("window could not be created");
        },
        dir_.path() / "sub");
    const auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, kStartupFailed);
    EXPECT_NE(err.find("window could not be created"), std::string::npos);
    EXPECT_FALSE(crash_report::is_active());
    // Released on the way out: the report was flushed before run() returned.
    const auto events = endpoint.events();
    // Stops the test here if the report is missing, since the lines below index the first event.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["level"], "fatal");
    EXPECT_EQ(events[0]["release"], "Velmora@1.10.0");
    EXPECT_EQ(events[0]["environment"], "production");
    EXPECT_NE(
        events[0]["message"]["formatted"].get<std::string>().find("window could not be created"),
        std::string::npos);
}

TEST_F(StartupTest, BuildDsnIgnoresTheEnvironmentAndAFailedApplicationIsReported) {
    CrashEndpoint endpoint;
    // This DSN would stop the start-up if it were used, so a report that arrives proves the
    // build's DSN won. The environment name is checked in the same way.
    write_dotenv("VITE_SENTRY_DSN=nonsense\nVITE_APP_ENV=staging\n");
    ::testing::internal::CaptureStderr();
    const int code = run(
        {endpoint.dsn(), "production"},
        []() -> Result<int> { return error("the log directory could not be created"); },
        dir_.path());
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, kStartupFailed);
    const auto events = endpoint.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["environment"], "production");
    EXPECT_EQ(events[0]["message"]["formatted"],
              "error while running application: the log directory could not be created");
}

// The program itself, as a user starts it.
struct ProgramRun {
    // Stays -1 when the program could not be started, and is -1 as well when a signal ended it.
    int exit_code = -1;
    std::string err;
};

// `stop_when`: a file whose appearance shows the program got far enough; a
// program that keeps running (its window open) is then stopped. Empty: the
// program is waited for.
ProgramRun run_program(const std::filesystem::path& home, const std::string& dsn,
                       const std::filesystem::path& stop_when = {}) {
    const auto err_file = home / "stderr.txt";
    // The paths and the DSN stand in single quotes, so none of them may contain one. exec replaces
    // the shell, which makes pid the program's own, so the signals below reach it. HOME and
    // XDG_STATE_HOME point into the test's directory to keep its files out of the user's.
    const std::string command = "cd '" + home.string() + "' && exec env -u VITE_APP_ENV HOME='" +
                                home.string() + "' XDG_STATE_HOME='" + (home / "state").string() +
                                "' VITE_SENTRY_DSN='" + dsn + "' '" + VELMORA_BINARY_DIR +
                                "/src/velmora' >/dev/null 2>'" + err_file.string() + "'";
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = 0;
    ProgramRun result;
    // posix_spawn returns the error number itself; a result other than 0 means there is no child
    // to wait for.
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) !=
        0) {
        return result;
    }
    int status = 0;
    bool exited = false;
    // Remembers that the child has been collected. A second waitpid on the same child would fail,
    // so the answer must come from the flag once it is set.
    const auto reaped = [&] {
        exited = exited || ::waitpid(pid, &status, WNOHANG) == pid;
        return exited;
    };
    if (!stop_when.empty()) {
        // A slow (sanitized, busy) machine may take long to reach it.
        velmora::test::eventually([&] { return reaped() || std::filesystem::exists(stop_when); },
                                  velmora::test::scaled(std::chrono::milliseconds(60'000)));
        // Asks the program to end with SIGTERM first, and uses SIGKILL only if it is still there
        // after 30 s, scaled for slow machines.
        if (!exited) {
            ::kill(pid, SIGTERM);
            if (!velmora::test::eventually(
                    reaped, velmora::test::scaled(std::chrono::milliseconds(30'000)))) {
                ::kill(pid, SIGKILL);
            }
        }
    }
    // Reached without a stop file, or after SIGKILL. A child already collected must not be waited
    // for again.
    if (!exited) {
        ::waitpid(pid, &status, 0);
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read after the program has ended, so its error output is complete.
    std::ifstream file(err_file);
    std::ostringstream text;
    text << file.rdbuf();
    result.err = text.str();
    return result;
}

TEST_F(StartupTest, ProgramStopsOnABadDsnAndRunsWithoutOne) {
    if (!built_settings().dsn.empty()) {
        GTEST_SKIP() << "this build has a crash-report DSN: the run-time variable is ignored";
    }
    const auto log_dir = dir_.path() / "state" / "com.velmoraapp" / "logs";

    // No stop file is given, because the program has to end by itself here; the call waits until
    // it does.
    const auto bad = run_program(dir_.path(), "nonsense");
    EXPECT_EQ(bad.exit_code, kStartupFailed);
    EXPECT_NE(bad.err.find("invalid value for DSN"), std::string::npos) << bad.err;
    EXPECT_FALSE(std::filesystem::exists(log_dir)) << "nothing of the application may run";

    // Without a DSN the application starts: logging comes up, and the test
    // then closes the program (its window stays open otherwise).
    const auto off = run_program(dir_.path(), "", log_dir / "Velmora.log");
    EXPECT_EQ(off.err.find("invalid value for DSN"), std::string::npos) << off.err;
    EXPECT_TRUE(std::filesystem::exists(log_dir / "Velmora.log"));
}

}  // namespace
}  // namespace velmora::startup
