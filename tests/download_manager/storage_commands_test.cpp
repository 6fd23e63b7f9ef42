/*
 * Sends storage commands to a manager whose loop runs on its own thread, and checks the answers,
 * the songs directory and the catalogue. Commands go through a bounded channel; usage and deletion
 * carry a reply channel, while clearing and downloading do not, so tests follow those with
 * settle() or wait on the server. The loop handles commands in order, but a playlist download goes
 * on beside it after its command is taken. The tests cover deletion with shared, missing and
 * undeletable files, and clearing with a damaged catalogue or running downloads.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "download_manager/manager_fixture.hpp"
#include "support/time_scale.hpp"

namespace velmora::download_manager::test {
namespace {

using testing::pattern_bytes;

// Runs the manager's loop on a worker thread of its own, as the program does.
class CommandLoop {
  public:
    explicit CommandLoop(std::shared_ptr<DownloadManager> manager) {
        auto [tx, rx] = runtime::make_channel<DownloadCommand>(runtime::kCommandQueueBound);
        commands_ = std::move(tx);
        // The thread holds its own shared pointer, so the manager outlives the loop even if the
        // fixture lets go of it. The lambda is mutable because the receiver is moved out of it
        // into run().
        worker_ =
            std::thread([manager, rx = std::move(rx)]() mutable { manager->run(std::move(rx)); });
    }
    ~CommandLoop() {
        // Dropping the sender closes the channel, which is what lets run() return. Joining first
        // would wait forever.
        commands_ = {};
        worker_.join();
    }
    void send(DownloadCommand command) {
        ASSERT_TRUE(commands_.blocking_send(std::move(command)).ok());
    }
    // Gives no value if the answer does not come within the deadline, which differs from an empty
    // answer.
    std::optional<std::string> usage(std::chrono::milliseconds deadline = 5s) {
        auto [reply, answer] = runtime::make_reply<std::string>();
        send(GetStorageUsage{std::move(reply)});
        return answer.blocking_receive_for(deadline);
    }
    // An empty answer means success; otherwise it is the error text. With partial set, the
    // playlist itself stays and loses just the given songs.
    std::optional<std::string> remove(const std::string& playlist, std::vector<std::string> ids,
                                      bool partial) {
        auto [reply, answer] = runtime::make_reply<std::string>();
        std::vector<params::SongData> songs;
        for (auto& id : ids) {
            songs.push_back({std::move(id), std::nullopt, std::nullopt});
        }
        send(DeleteSongs{playlist, std::move(songs), std::move(reply), partial});
        return answer.blocking_receive_for(velmora::test::kEventDeadline);
    }
    // Returns once every command sent before has been served.
    void settle() { (void)usage(); }

  private:
    runtime::Sender<DownloadCommand> commands_;
    std::thread worker_;
};

class StorageCommandsTest : public ManagerTest {
  protected:
    // The flag has an effect only if no manager exists yet. A test can also set manager_ itself
    // beforehand, and the loop then runs on that one.
    CommandLoop& loop(bool with_local_dir = true) {
        if (!loop_) {
            manager(with_local_dir);
            loop_.emplace(manager_);
        }
        return *loop_;
    }
    // Builds the state of a finished download without the server: a file and a catalogue row for
    // each id, then the playlist entry. Calling it for two playlists with a common id makes a
    // shared song.
    void downloaded(const std::string& playlist, std::vector<std::string> ids) {
        for (const auto& id : ids) {
            put_song(id, "bytes of " + id);
            ASSERT_TRUE(manager().update_downloaded_songs(id, false, playlist).ok());
        }
        ASSERT_TRUE(manager().catalogue().add_downloaded_playlist_to_store(playlist).ok());
    }

    // Belongs to the derived class, so the loop is stopped and joined before the base fixture
    // waits for downloads and releases the manager.
    std::optional<CommandLoop> loop_;
};

TEST_F(StorageCommandsTest, StorageUsage) {
    EXPECT_EQ(loop().usage(), "0 bytes") << "no songs directory yet";
    put_song("a", pattern_bytes(1024));
    put_song("b", pattern_bytes(512));
    // 1024 + 512 = 1536 bytes, and 1536 / 1024 = 1.50.
    EXPECT_EQ(loop().usage(), "1.50 KB");
}

TEST_F(StorageCommandsTest, StorageUsageWithoutALocalDirectoryIsEmpty) {
    // An empty text, unlike the "0 bytes" given when a local directory is set but holds no songs.
    EXPECT_EQ(loop(false).usage(), "");
}

TEST_F(StorageCommandsTest, AnAnswerNobodyWaitsForIsLogged) {
    auto [reply, answer] = runtime::make_reply<std::string>();
    // Gone before the command is sent, so the loop can never answer it first.
    answer = {};
    loop().send(GetStorageUsage{std::move(reply)});
    // The log line is written on the loop's thread, so the check has to wait until the command has
    // been served.
    loop().settle();
    EXPECT_TRUE(log_->has("Failed to send memory usage: channel closed"));
}

TEST_F(StorageCommandsTest, ASharedSongSurvivesDeletingOnePlaylist) {
    downloaded("p1", {"shared", "only1"});
    downloaded("p2", {"shared"});
    // "shared" loses "p1" from its row but keeps "p2", so its file stays. "only1" has no playlist
    // left, so its file and row both go.
    EXPECT_EQ(loop().remove("p1", {"shared", "only1"}, false), "");
    EXPECT_TRUE(fs::exists(song_path("shared")));
    EXPECT_FALSE(fs::exists(song_path("only1")));
    EXPECT_EQ(catalogue("songs"), Json({{"shared", {"p2"}}}));
    EXPECT_EQ(catalogue("playlists"), Json({{"p2", {{"status", "downloaded"}}}}));
    EXPECT_EQ(catalogue_on_disk()["playlists"], catalogue("playlists"));
}

TEST_F(StorageCommandsTest, APartialDeletionEndsDownloaded) {
    downloaded("p", {"a", "b"});
    // Replaces the entry written by downloaded() with one that has a name, to show that a partial
    // deletion keeps the other fields.
    seed("playlists", {{"p", {{"status", "downloaded"}, {"name", "Brunch"}}}});
    EXPECT_EQ(loop().remove("p", {"a"}, true), "");
    EXPECT_EQ(catalogue("playlists"),
              Json({{"p", {{"status", "downloaded"}, {"name", "Brunch"}}}}));
    EXPECT_EQ(catalogue("songs"), Json({{"b", {"p"}}}));
    EXPECT_EQ(songs_dir_entries(), std::vector<std::string>{"b.vlmr"});
}

TEST_F(StorageCommandsTest, MissingFilesAreLoggedAndTheDeletionSucceeds) {
    downloaded("p", {"a", "b"});
    fs::remove(song_path("a"));
    fs::remove(song_path("b"));
    fs::create_directory(song_path("b"));  // not a regular file
    // One id has no file, one has a directory in its place and one is not in the catalogue. None
    // of them may turn the answer into an error.
    EXPECT_EQ(loop().remove("p", {"a", "b", "never-listed"}, false), "");
    EXPECT_EQ(log_->count("Audio not found."), 2u);
    EXPECT_EQ(catalogue("songs"), Json::object());
    EXPECT_EQ(catalogue("playlists"), Json::object());
}

TEST_F(StorageCommandsTest, WithoutALocalDirectoryTheCatalogueIsStillUpdated) {
    // Has to come first: the manager() call below would otherwise create one with a local
    // directory.
    loop(false);
    ASSERT_TRUE(manager().update_downloaded_songs("a", false, "p").ok());
    EXPECT_EQ(loop().remove("p", {"a"}, false), "");
    EXPECT_TRUE(log_->has("Storage not found."));
    EXPECT_EQ(catalogue("songs"), Json::object());
}

// Makes a file impossible to remove: immutable for root, a read-only
// directory for anyone else. Undone at the end.
class Undeletable {
  public:
    explicit Undeletable(fs::path file) : file_(std::move(file)) {
        // Root is not held back by a directory's permission bits, so it needs the file flag
        // instead.
        if (::geteuid() == 0) {
            set_immutable(true);
        } else {
            fs::permissions(file_.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
        }
    }
    // Without this the temporary directory could not be removed after the test.
    ~Undeletable() {
        if (::geteuid() == 0) {
            set_immutable(false);
        } else {
            fs::permissions(file_.parent_path(), fs::perms::owner_all);
        }
    }

  private:
    void set_immutable(bool on) {
        const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        int flags = 0;
        ASSERT_EQ(::ioctl(fd, FS_IOC_GETFLAGS, &flags), 0);
        // Changes the one bit and writes the others back as they were read.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        EXPECT_EQ(::ioctl(fd, FS_IOC_SETFLAGS, &flags), 0) << "immutable flag not supported here";
        ::close(fd);
    }
    fs::path file_;
};

TEST_F(StorageCommandsTest, AFileThatCannotBeRemovedStopsTheDeletion) {
    downloaded("p", {"a", "stuck", "c"});
    // A named entry, so that the last check can tell an untouched playlist from one written anew.
    seed("playlists", {{"p", {{"status", "downloaded"}, {"name", "Bar"}}}});
    std::optional<std::string> answer;
    {
        // The block keeps the file locked until the answer is in, then unlocks it before the
        // checks, one of which may end the test early.
        Undeletable guard(song_path("stuck"));
        answer = loop().remove("p", {"a", "stuck", "c"}, false);
    }
    ASSERT_TRUE(answer);
    // Only the start of the text is compared, since the error number depends on how the file was
    // protected.
    EXPECT_EQ(answer->rfind("Failed to delete audio file: Os { code: ", 0), 0u) << *answer;
    // Songs are handled in the order given: "a" is already gone when "stuck" fails, and "c" is
    // never reached. The catalogue must match that, with "a" dropped and the other two kept.
    EXPECT_FALSE(fs::exists(song_path("a")));
    EXPECT_TRUE(fs::exists(song_path("stuck")));
    EXPECT_TRUE(fs::exists(song_path("c")));
    // The song whose file stays keeps its place; the playlist is as before.
    EXPECT_EQ(catalogue("songs"), Json({{"c", {"p"}}, {"stuck", {"p"}}}));
    EXPECT_EQ(catalogue("playlists"), Json({{"p", {{"status", "downloaded"}, {"name", "Bar"}}}}));
}

TEST_F(StorageCommandsTest, ACatalogueThatCannotBeOpenedEndsTheDeletion) {
    DownloadManagerOptions options;
    options.local_dir = local_;
    // Refuses to open whatever it is asked for. The return type is spelled out so that the error
    // converts to the expected result type.
    options.catalogue_store = [](WhenDamaged) -> Result<std::shared_ptr<store::Store>> {
        return error("no store");
    };
    manager_ = DownloadManager::create(std::move(options));
    put_song("a", "x");
    EXPECT_EQ(loop().remove("p", {"a"}, false), kStoreOpenFailed);
    // The file survives, so the catalogue has to be opened before anything is deleted.
    EXPECT_TRUE(fs::exists(song_path("a")));
}

TEST_F(StorageCommandsTest, ClearStorageEmptiesSongsAndTheCatalogueOnDisk) {
    downloaded("p", {"a", "b"});
    // A subdirectory must go too, while the songs directory itself stays.
    fs::create_directories(songs_ / "nested");
    loop().send(ClearStorage{});
    loop().settle();
    EXPECT_TRUE(fs::is_directory(songs_));
    EXPECT_TRUE(songs_dir_entries().empty());
    // An empty object, not null: the catalogue file is still there and holds valid JSON.
    EXPECT_EQ(catalogue_on_disk(), Json::object());
    EXPECT_EQ(loop().usage(), "0 bytes");
}

// With no songs directory the clear changes nothing: it neither creates the directory nor empties
// the catalogue.
TEST_F(StorageCommandsTest, ClearStorageWithoutSongsLeavesTheCatalogue) {
    seed("playlists", {{"p", {{"status", "invoked"}}}});
    loop().send(ClearStorage{});
    loop().settle();
    EXPECT_FALSE(fs::exists(songs_));
    EXPECT_EQ(catalogue("playlists"), Json({{"p", {{"status", "invoked"}}}}));
}

// A catalogue the program refuses to open (so the offline list is not lost
// without a word) must not block the person's way out: Clear storage keeps
// the damaged file aside and leaves an empty, valid catalogue.
struct DamagedCatalogue {
    // Becomes part of the test's name, where only letters, digits and underscores are allowed.
    const char* name;
    std::optional<std::string> text;  // none: a folder stands in its place
};

class ClearDamagedCatalogueTest : public StorageCommandsTest,
                                  public ::testing::WithParamInterface<DamagedCatalogue> {};

TEST_P(ClearDamagedCatalogueTest, ClearStorageKeepsItAsideAndLeavesAnEmptyCatalogue) {
    // As the fixture does for its own module, this makes lines logged under "store" reach the
    // capture, which the check for the set-aside message relies on.
    logging::logger("store");
    const auto file = data_ / kCatalogueFileName;
    auto aside = file;
    // += appends to the file name itself, where /= would add a new path component.
    aside += ".corrupt";
    fs::create_directories(data_);
    if (GetParam().text) {
        std::ofstream(file, std::ios::binary) << *GetParam().text;
    } else {
        // The inner folder serves as a marker: finding it under the new name shows that the whole
        // folder was moved, contents included.
        fs::create_directories(file / "inside");
    }
    put_song("a", "bytes of a");
    // Until the clear, the catalogue stays refused and the file untouched.
    EXPECT_EQ(loop().remove("p", {"a"}, false), kStoreOpenFailed);
    // A refused deletion must not set the file aside; that is left to the clear.
    EXPECT_FALSE(fs::exists(aside));

    loop().send(ClearStorage{});
    loop().settle();
    EXPECT_TRUE(songs_dir_entries().empty());
    EXPECT_EQ(catalogue_on_disk(), Json::object());
    if (GetParam().text) {
        std::ifstream in(aside, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), *GetParam().text);
    } else {
        EXPECT_TRUE(fs::is_directory(aside / "inside"));
    }
    EXPECT_TRUE(log_->has("set aside as \"" + aside.string() + "\""));
    EXPECT_FALSE(log_->has("Clear storage failed"));

    // The emptied catalogue is the one the program goes on with.
    ASSERT_TRUE(manager().catalogue().add_downloaded_playlist_to_store("q").ok());
    // Just "q" is on disk, so nothing of the damaged content came back and new writes reach the
    // fresh file.
    EXPECT_EQ(catalogue_on_disk(), Json({{"playlists", {{"q", {{"status", "downloaded"}}}}}}));
}

INSTANTIATE_TEST_SUITE_P(
    Damage, ClearDamagedCatalogueTest,
    ::testing::Values(DamagedCatalogue{"NotJson", std::string(R"({"playlists": {"p")")},
                      DamagedCatalogue{"NotAnObject", std::string("[1, 2]")},
                      DamagedCatalogue{"NestedTooDeep", std::string(100000, '[')},
                      DamagedCatalogue{"AFolder", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StorageCommandsTest, ClearStorageStopsRunningPlaylistDownloadsFirst) {
    testing::ServeOptions slow;
    // "two" has 100,000 bytes and so takes about 2 s, which leaves time for the clear to arrive
    // while it is running.
    slow.throttle_bytes_per_second = 50000;
    const std::string body = pattern_bytes(100000, 4);
    // Song "one" is stored before the clear; "two" is on its way; "three"
    // would come after.
    loop().send(DownloadSongs{
        "p",
        {serve("one", pattern_bytes(1000, 1)), serve("two", body, slow), serve("three", body)}});
    // Songs of a playlist are fetched one after another, so the second request means that "one" is
    // finished and "two" has begun.
    ASSERT_TRUE(server_.wait_for_requests(2, velmora::test::kEventDeadline));
    ASSERT_EQ(catalogue("playlists"), Json({{"p", {{"status", "loading"}}}}));

    loop().send(ClearStorage{});
    loop().settle();
    // Taken right after the clear and compared again once the downloads have ended, so a late
    // write by a cancelled download would show as a difference.
    const auto after_clear = catalogue_on_disk();
    EXPECT_TRUE(songs_dir_entries().empty());
    // Nothing that was running writes after the clear.
    ASSERT_TRUE(manager().wait_for_downloads(20s));
    EXPECT_TRUE(songs_dir_entries().empty());
    EXPECT_EQ(catalogue_on_disk(), after_clear);
    EXPECT_FALSE(catalogue("playlists").contains("p")) << catalogue("playlists").dump();
    EXPECT_EQ(catalogue("songs"), Json::object());
    // Cancelling ends the whole playlist, not just the song in transfer.
    EXPECT_EQ(requests_for("/three"), 0u);
}

TEST_F(StorageCommandsTest, DownloadsRunTogetherWhileTheLoopAnswers) {
    testing::ServeOptions slow;
    // 300,000 bytes at this rate take about 1.5 s per song, so both are still running when the
    // usage answer is due within 1 s (before scaling). A loop that downloaded by itself would miss
    // that deadline.
    slow.throttle_bytes_per_second = 200000;
    const std::string body = pattern_bytes(300000, 4);
    loop().send(DownloadSongs{"p1", {serve("one", body, slow)}});
    loop().send(DownloadSongs{"p2", {serve("two", body, slow)}});
    ASSERT_TRUE(server_.wait_for_requests(2, velmora::test::kEventDeadline))
        << "both playlists download at once";
    EXPECT_TRUE(loop().usage(velmora::test::scaled(1000ms)).has_value());
    // Both entries still say "loading", which confirms that the answer came during the downloads
    // and not after them.
    EXPECT_EQ(catalogue("playlists"),
              Json({{"p1", {{"status", "loading"}}}, {"p2", {{"status", "loading"}}}}));
    ASSERT_TRUE(manager().wait_for_downloads(20s));
    EXPECT_EQ(catalogue("playlists"),
              Json({{"p1", {{"status", "downloaded"}}}, {"p2", {{"status", "downloaded"}}}}));
    EXPECT_EQ(testing::read_file(song_path("one")), body);
    EXPECT_EQ(testing::read_file(song_path("two")), body);
}

}  // namespace
}  // namespace velmora::download_manager::test
