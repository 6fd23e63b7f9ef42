// Update and restart of a real process: a copy of the 1.14.0 probe in a
// temporary folder updates itself to the 1.14.1 probe from a local HTTPS
// server and restarts; the new process must report the new version.

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"
#include "updater/update_fixtures.hpp"
#include "updater/updater.hpp"

namespace velmora::updater {
namespace {

struct ProcessRun {
    int status = -1;
    std::string output;
};

ProcessRun run(const std::string& command) {
    ProcessRun result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        result.output += buffer;
    }
    result.status = ::pclose(pipe);
    return result;
}

class RestartTest : public ::testing::Test {
  protected:
    RestartTest()
        : ca_(testing::make_test_ca(keys_.path())),
          key_(testing::make_signing_key(keys_.path(), "release")),
          server_(ca_) {
        program_ = install_.path() / "velmora";
        std::filesystem::copy_file(VELMORA_PROBE_OLD, program_);
        logs_ = keys_.path() / "logs";
    }

    // A program that restarted into its old self would update forever: the
    // run is cut short, long after a slow machine would have ended it.
    ProcessRun launch() {
        return run("timeout " + std::to_string(velmora::test::kEventDeadline.count()) + " '" +
                   program_.string() + "' '" + server_.url("/latest.json") + "' '" +
                   key_.public_file.string() + ".b64' '" + ca_.ca_file.string() + "' '" +
                   logs_.string() + "'");
    }

    void publish(const std::string& signature, const char* package = VELMORA_PROBE_NEW) {
        server_.serve("/velmora-1.14.1", testing::read_file(package));
        server_.serve("/latest.json",
                      testing::manifest_json("1.14.1", server_.url("/velmora-1.14.1"), signature));
    }

    testing::TempDir keys_;
    testing::TempDir install_;
    testing::TestCa ca_;
    testing::SigningKey key_;
    testing::HttpsServer server_;
    std::filesystem::path program_;
    std::filesystem::path logs_;
};

TEST_F(RestartTest, AfterTheUpdateTheRestartedProgramReportsTheNewVersion) {
    testing::write_file(key_.public_file.string() + ".b64", key_.pubkey);
    publish(testing::sign_file(key_, VELMORA_PROBE_NEW, false, "velmora 1.14.1"));

    auto result = launch();
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "running 1.14.0\nupdate 1.14.1\nrunning 1.14.1\nno update\n");
    EXPECT_EQ(testing::read_file(program_), testing::read_file(VELMORA_PROBE_NEW));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(install_.path()), {}), 1);

    // The key is in no log line, in any of its forms.
    const auto log = testing::read_file(logs_ / "Velmora.log");
    EXPECT_NE(log.find("Installed the update"), std::string::npos) << log;
    const auto key_file = testing::read_file(key_.public_file);
    const auto key_line = key_file.substr(key_file.find('\n') + 1, 56);
    for (const auto& secret : {key_.pubkey, key_line, key_.pubkey.substr(40, 40)}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

TEST_F(RestartTest, ARefusedPackageLeavesTheProgramRunningItsOwnVersion) {
    testing::write_file(key_.public_file.string() + ".b64", key_.pubkey);
    const auto original = testing::read_file(program_);
    // another file's signature
    publish(testing::sign_file(key_, VELMORA_PROBE_OLD, false, "velmora 1.14.1"));

    auto result = launch();
    EXPECT_EQ(result.output,
              "running 1.14.0\nupdate 1.14.1\n"
              "install failed: the update package does not match its signature\n");
    EXPECT_EQ(testing::read_file(program_), original);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(install_.path()), {}), 1);
}

TEST_F(RestartTest, AnOldSignedReleaseUnderAHigherManifestVersionIsRefused) {
    testing::write_file(key_.public_file.string() + ".b64", key_.pubkey);
    const auto original = testing::read_file(program_);
    // The running release's own package and signature, as published for it,
    // offered again as 1.14.1: installed, it would offer itself once more
    // after every restart.
    publish(testing::sign_file(key_, VELMORA_PROBE_OLD, false, "velmora 1.14.0"),
            VELMORA_PROBE_OLD);

    auto result = launch();
    EXPECT_EQ(result.output,
              "running 1.14.0\nupdate 1.14.1\n"
              "install failed: the update package is signed as version 1.14.0, not the offered "
              "1.14.1\n");
    EXPECT_EQ(testing::read_file(program_), original);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(install_.path()), {}), 1);
}

// A program file that cannot start is a typed error, found before the
// running program ends; a relaunch that fails anyway returns the same error
// and the process goes on.
TEST(RelaunchTest, AProgramFileThatCannotStartIsATypedErrorAndTheProcessGoesOn) {
    testing::TempDir dir;
    struct Case {
        const char* name;
        const char* content;  // none: no file
        mode_t mode;
        int expected;  // errno of the reason; 0: the file can start
    };
    const Case cases[] = {
        {"missing", nullptr, 0, ENOENT},
        {"not-executable", "#!/bin/sh\nexit 0\n", 0644, EACCES},
        {"damaged", "\x01\x02garbage", 0755, ENOEXEC},
        {"empty", "", 0755, ENOEXEC},
        {"script", "#!/bin/sh\nexit 0\n", 0755, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto program = dir.path() / c.name;
        if (c.content != nullptr) {
            testing::write_file(program, c.content);
            ASSERT_EQ(::chmod(program.c_str(), c.mode), 0);
        }
        auto possible = check_relaunch(program);
        if (c.expected == 0) {
            EXPECT_TRUE(possible.ok());
            continue;
        }
        ASSERT_FALSE(possible.ok());
        EXPECT_EQ(possible.error().program, program);
        EXPECT_EQ(possible.error().reason, std::strerror(c.expected));
        EXPECT_EQ(possible.error().text(),
                  "cannot restart \"" + program.string() + "\": " + std::strerror(c.expected));

        // Run anyway, the exec fails with the same reason and returns here.
        const auto failed = relaunch(program, {program.string()});
        EXPECT_EQ(failed.program, program);
        EXPECT_EQ(failed.reason, std::strerror(c.expected));
    }
    const auto folder = check_relaunch(dir.path());
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().reason, "not a regular file");
}

}  // namespace
}  // namespace velmora::updater
