#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fileio/temp_file.hpp"
#include "support/temp_dir.hpp"

namespace velmora::fileio {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TempDir;

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct WriteCase {
    const char* name;
    // Relative to the test folder.
    const char* target;
    WriteOptions options;
    // Run in the test folder before the write.
    std::function<void(const fs::path&)> before;
    // Set when the write must fail: the step and the error number.
    std::optional<std::pair<FileError::Step, int>> failure;
    mode_t mode;               // of the target after a successful write
    const char* left_content;  // of the target after a failed write; null: no target
};

void write_old(const fs::path& path, mode_t mode) {
    std::ofstream(path) << "old";
    fs::permissions(path, static_cast<fs::perms>(mode));
}

const WriteCase kWriteCases[] = {
    {"new file, private by default", "state.json", {}, nullptr, std::nullopt, 0600, nullptr},
    {"new file, readable by all", "art", {0644, true, false}, nullptr, std::nullopt, 0644, nullptr},
    {"replaces a readable file and makes it private",
     "state.json",
     {},
     [](const fs::path& dir) { write_old(dir / "state.json", 0644); },
     std::nullopt,
     0600,
     nullptr},
    {"missing folder is made when asked",
     "a/b/state.json",
     {0600, true, true},
     nullptr,
     std::nullopt,
     0600,
     nullptr},
    {"missing folder fails otherwise",
     "a/b/state.json",
     {},
     nullptr,
     std::pair{FileError::Step::Create, ENOENT},
     0,
     nullptr},
    {"a file where the folder should be",
     "blocker/state.json",
     {0600, true, true},
     [](const fs::path& dir) { std::ofstream(dir / "blocker") << "x"; },
     std::pair{FileError::Step::CreateFolder, ENOTDIR},
     0,
     nullptr},
    {"a folder under the target's name stays",
     "state.json",
     {},
     [](const fs::path& dir) { fs::create_directory(dir / "state.json"); },
     std::pair{FileError::Step::Rename, EISDIR},
     0,
     nullptr},
};

TEST(WriteFile, WritesWholeWithItsModeOrLeavesTheTargetAsItWas) {
    const std::string content = "{\"token\":\"t\"}\n";
    for (const auto& each : kWriteCases) {
        SCOPED_TRACE(each.name);
        TempDir dir;
        if (each.before) {
            each.before(dir.path());
        }
        const auto before = names_in(dir.path());
        const auto target = dir.path() / each.target;

        const auto written = write_file(target, content, each.options);

        if (!each.failure) {
            ASSERT_TRUE(written) << written.error().text();
            EXPECT_EQ(read_file(target), content);
            EXPECT_EQ(mode_of(target), each.mode);
            // Nothing but the target is left in its folder.
            EXPECT_EQ(names_in(target.parent_path()),
                      std::vector<std::string>{target.filename().string()});
            continue;
        }
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().step, each.failure->first) << written.error().text();
        EXPECT_EQ(written.error().code, each.failure->second) << written.error().text();
        EXPECT_FALSE(written.error().text().empty());
        // No temporary file is left behind, and what was there stays.
        EXPECT_EQ(names_in(dir.path()), before);
    }
}

TEST(WriteFile, ErrorTextsNameTheStepAndThePath) {
    const FileError created{FileError::Step::Create, ENOENT, "/x/.s.tmp"};
    EXPECT_EQ(created.text(), "cannot create \"/x/.s.tmp\": No such file or directory");
    const FileError renamed{FileError::Step::Rename, EISDIR, "/x/s"};
    EXPECT_EQ(renamed.text(), "cannot rename to \"/x/s\": Is a directory");
    const FileError written{FileError::Step::Write, ENOSPC, "/x/.s.tmp"};
    EXPECT_EQ(written.text(), "write failed: No space left on device");
}

// A writer killed between its write and the rename leaves the target's old
// content and only a temporary file its owner's clean-up recognises.
TEST(WriteFile, AProcessKilledBeforeTheRenameLeavesTheOldTarget) {
    TempDir dir;
    const auto target = dir.path() / "catalogue.json";
    ASSERT_TRUE(write_file(target, "old content"));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto file = TempFile::create(dir.path(), ".catalogue.json.", ".tmp");
        if (!file || !file->write("new content, half of it")) {
            ::_exit(2);
        }
        const char byte = 'w';
        (void)!::write(ready[1], &byte, 1);
        ::pause();  // killed here, before any rename
        ::_exit(3);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    EXPECT_EQ(read_file(target), "old content");
    const auto names = names_in(dir.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(\.catalogue\.json\.\w{6}\.tmp)")))
        << names[0];
    EXPECT_TRUE(is_temp_name(names[0]));
    EXPECT_EQ(read_file(dir.path() / names[0]), "new content, half of it");
    EXPECT_EQ(names[1], "catalogue.json");
}

TEST(TempFile, IsRemovedUnlessCommittedAndCommitsWithTheGivenMode) {
    TempDir dir;
    fs::path abandoned;
    {
        auto file = TempFile::create(dir.path(), ".package-");
        ASSERT_TRUE(file);
        abandoned = file->path();
        ASSERT_TRUE(file->write("partial"));
        EXPECT_EQ(mode_of(abandoned), 0600u);
    }
    EXPECT_FALSE(fs::exists(abandoned));

    auto file = TempFile::create(dir.path(), ".package-");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("program"));
    ASSERT_TRUE(file->flush());
    EXPECT_EQ(read_file(file->path()), "program");  // still under its own name
    ASSERT_TRUE(file->commit(dir.path() / "program", 0755, true));
    EXPECT_TRUE(file->committed());
    EXPECT_EQ(mode_of(dir.path() / "program"), 0755u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"program"});
}

TEST(WriteFile, WritersOfOneTargetNeverMixTheirContent) {
    TempDir dir;
    const auto target = dir.path() / "store.json";
    constexpr int kWriters = 8;
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&target, i] {
            const std::string text(64 * 1024, static_cast<char>('a' + i));
            for (int round = 0; round < 10; ++round) {
                EXPECT_TRUE(write_file(target, text));
            }
        });
    }
    for (auto& each : writers) {
        each.join();
    }
    const auto text = read_file(target);
    ASSERT_EQ(text.size(), 64u * 1024);
    EXPECT_EQ(text.find_first_not_of(text[0]), std::string::npos);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"store.json"});
}

}  // namespace
}  // namespace velmora::fileio
