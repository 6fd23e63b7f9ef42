/*
 * Drives the stand-alone playlist downloader as a child process and then inspects the directories
 * it leaves behind. One test kills the child while a song is being written and starts a new
 * manager over the same directories to check the clean-up. The other runs the child under a
 * file-size limit, after preparing a catalogue that another playlist shares. The two processes
 * share nothing but the local and store directories, so results are read back from disk.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "download_manager/download_manager.hpp"
#include "download_manager/storage.hpp"
#include "support/audio_fixtures.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"
#include "support/tone_file.hpp"

extern char** environ;

namespace velmora::download_manager {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Returns the size of the first partial file found. A missing directory gives an end iterator
// through the error code instead of throwing, so callers can poll before the child has created it
// and get 0.
std::uint64_t partial_bytes(const fs::path& songs) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(songs, ec)) {
        if (entry.path().filename().string().starts_with(kPartialPrefix)) {
            return entry.file_size(ec);
        }
    }
    return 0;
}

TEST(KilledMidDownload, LeavesNoSongFile) {
    testing::TempDir dir;
    testing::HttpTestServer server;
    testing::ServeOptions slow;
    // 2,000,000 bytes at 100,000 bytes per second take about 20 s, while the 50,000 bytes awaited
    // below arrive in about half a second, so the kill lands well inside the transfer.
    slow.throttle_bytes_per_second = 100000;
    server.serve("/k", testing::pattern_bytes(2000000), slow);
    const fs::path local = dir.path() / "local";
    const std::string program =
        VELMORA_BINARY_DIR "/tests/download_manager/velmora-download-playlist";
    const std::vector<std::string> args = {
        program, local.string(), (dir.path() / "data").string(), "p", "k", server.url("/k?sig=1"),
        "60"};
    std::vector<char*> argv;
    // The pointers borrow from args, which must stay alive and unchanged until the spawn.
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    // posix_spawn finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);

    const auto until = std::chrono::steady_clock::now() + velmora::test::kEventDeadline;
    while (partial_bytes(local / "songs") < 50000 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(20ms);
    }
    // Separates a kill in mid-write from a loop that merely ran out of time.
    ASSERT_GE(partial_bytes(local / "songs"), 50000u) << "the song was being written";
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // True only if the signal ended the child. Had it exited by itself first, the checks below
    // would say nothing about an interrupted download.
    ASSERT_TRUE(WIFSIGNALED(status));

    EXPECT_FALSE(fs::exists(local / "songs" / "k.vlmr"));
    // The next start clears what the killed run left behind.
    DownloadManagerOptions options;
    options.local_dir = local;
    options.catalogue_store =
        catalogue_store_in(std::make_shared<store::StoreCollection>(dir.path() / "data"));
    // The returned manager is dropped at once, so the clean-up has to be done within this
    // statement.
    DownloadManager::create(std::move(options));
    EXPECT_TRUE(fs::is_empty(local / "songs"));
}

// Out of space part-way through a playlist (a file-size limit stands in for
// a full disk): the songs it stored go, and its entry tells the page why.
TEST(DiskFullMidPlaylist, RemovesItsSongsAndRecordsTheReason) {
    testing::TempDir dir;
    testing::HttpTestServer server;
    server.serve("/small", testing::pattern_bytes(40000));
    server.serve("/big", testing::pattern_bytes(2000000));
    const fs::path local = dir.path() / "local";
    const fs::path data = dir.path() / "data";
    // Another playlist's song stays whatever happens to this one.
    fs::create_directories(local / "songs");
    {
        // The manager lives in this block only, so it is gone before the child opens the same
        // store directory.
        DownloadManagerOptions options;
        options.local_dir = local;
        options.catalogue_store =
            catalogue_store_in(std::make_shared<store::StoreCollection>(data));
        auto manager = DownloadManager::create(std::move(options));
        ASSERT_TRUE(manager->update_downloaded_songs("shared", false, "other").ok());
        ASSERT_TRUE(manager->update_downloaded_songs("small2", false, "other").ok());
    }
    std::ofstream(local / "songs" / "small2.vlmr") << "kept";

    const std::string program =
        VELMORA_BINARY_DIR "/tests/download_manager/velmora-download-playlist";
    const auto run = test::run_program_output(
        {"prlimit", "--fsize=500000", "--", program, local.string(), data.string(), "p", "small",
         server.url("/small?sig=1"), "small2", server.url("/small?sig=2"), "big",
         server.url("/big?sig=1"), "60"});
    // The program returns 0 when the playlist's status can be read, so a recorded failure still
    // exits with 0.
    EXPECT_EQ(run.exit_code, 0);

    // "small" has 40,000 bytes and fits under the limit of 500,000; "big" has 2,000,000 and does
    // not. The stored one must go as well, since its playlist failed.
    EXPECT_FALSE(fs::exists(local / "songs" / "small.vlmr"));
    EXPECT_FALSE(fs::exists(local / "songs" / "big.vlmr"));
    EXPECT_TRUE(fs::exists(local / "songs" / "small2.vlmr")) << "another playlist lists it";
    std::ifstream file(data / kCatalogueFileName);
    const auto catalogue = nlohmann::json::parse(file, nullptr, false);
    const auto at = [&](const char* pointer) {
        return catalogue.value(nlohmann::json::json_pointer(pointer), nlohmann::json());
    };
    // Compares the whole entry, so a leftover status would fail too. The extra parentheses keep
    // the macro from splitting at the comma inside the braces.
    EXPECT_EQ(at("/playlists/p"), (nlohmann::json{{"failure", "not enough space"}}))
        << catalogue.dump();
    // The lookup yields null for a path that does not exist, so this means the song has no row
    // left.
    EXPECT_EQ(at("/songs/small"), nlohmann::json());
    EXPECT_EQ(at("/songs/small2"), nlohmann::json::array({"other"}));
}

}  // namespace
}  // namespace velmora::download_manager
