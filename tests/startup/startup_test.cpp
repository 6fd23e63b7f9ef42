#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "crash_report/crash_report.hpp"
#include "startup/startup.hpp"
#include "support/crash_endpoint.hpp"
#include "support/temp_dir.hpp"

namespace velmora::startup {
namespace {

using velmora::testing::CrashEndpoint;
using velmora::testing::TempDir;

class StartupTest : public ::testing::Test {
  protected:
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
    const auto filled = resolve_settings({"", ""});
    EXPECT_EQ(filled.dsn, "https://k@env/1");
    EXPECT_EQ(filled.environment, "staging");

    const auto options = client_options(built);
    EXPECT_EQ(options.release, "Velmora@1.10.0");
    EXPECT_EQ(options.max_breadcrumbs, 100u);
    EXPECT_EQ(options.shutdown_timeout, std::chrono::seconds(30));
}

TEST_F(StartupTest, UnparsableDsnStopsStartUpBeforeTheApplication) {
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
    EXPECT_EQ(err, "invalid value for DSN\n");
}

TEST_F(StartupTest, EmptyDsnRunsWithReportingOff) {
    bool active = true;
    const int code = run(
        {"", "production"},
        [&]() -> Result<int> {
            active = crash_report::is_active();
            return 7;
        },
        dir_.path());
    EXPECT_EQ(code, 7);
    EXPECT_FALSE(active);
}

TEST_F(StartupTest, DsnFromDotenvServesABuildWithoutOneAndFailuresAreReportedBeforeExit) {
    CrashEndpoint endpoint;
    write_dotenv("VITE_SENTRY_DSN=" + endpoint.dsn() + "\n");
    std::filesystem::create_directories(dir_.path() / "sub");
    ::testing::internal::CaptureStderr();
    const int code = run(
        {"", "production"},
        [&]() -> Result<int> {
            EXPECT_TRUE(crash_report::is_active());
            throw std::runtime_error("window could not be created");
        },
        dir_.path() / "sub");
    const auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, kStartupFailed);
    EXPECT_NE(err.find("window could not be created"), std::string::npos);
    EXPECT_FALSE(crash_report::is_active());
    // Released on the way out: the report was flushed before run() returned.
    const auto events = endpoint.events();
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
    int exit_code = -1;
    std::string err;
};

// `limit`: seconds after which a program that keeps running (its window open)
// is stopped; 0 waits for it.
ProgramRun run_program(const std::filesystem::path& home, const std::string& dsn, int limit = 0) {
    const auto err_file = home / "stderr.txt";
    const std::string stop = limit > 0 ? "timeout " + std::to_string(limit) + " " : "";
    const std::string command =
        "cd '" + home.string() + "' && " + stop + "env -u VITE_APP_ENV HOME='" + home.string() +
        "' XDG_STATE_HOME='" + (home / "state").string() + "' VITE_SENTRY_DSN='" + dsn + "' '" +
        VELMORA_BINARY_DIR + "/src/velmora' >/dev/null 2>'" + err_file.string() + "'";
    ProgramRun result;
    const int status = std::system(command.c_str());
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

    const auto bad = run_program(dir_.path(), "nonsense");
    EXPECT_EQ(bad.exit_code, kStartupFailed);
    EXPECT_NE(bad.err.find("invalid value for DSN"), std::string::npos) << bad.err;
    EXPECT_FALSE(std::filesystem::exists(log_dir)) << "nothing of the application may run";

    // Without a DSN the application starts (and opens its window, which the
    // time limit closes): logging is up.
    const auto off = run_program(dir_.path(), "", 3);
    EXPECT_EQ(off.err.find("invalid value for DSN"), std::string::npos) << off.err;
    EXPECT_TRUE(std::filesystem::exists(log_dir / "Velmora.log"));
}

}  // namespace
}  // namespace velmora::startup
