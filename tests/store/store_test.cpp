/*
 * Checks the JSON store: its values in memory, its change listeners, its saves by hand, by delay
 * and on closing, and what happens to files it cannot read or parse. A StoreCollection works on
 * one directory and gives out one shared store per name. Tests change a store and then read the
 * file themselves, so memory and disk are compared separately. The second argument of open is the
 * delay of the automatic save, and std::nullopt leaves that save out where it would disturb a
 * test. Timing is driven by a manual clock, and failures that need other rights or limits are
 * produced in a forked child.
 */
#include "store/store.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/clock.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"

namespace velmora::store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class StoreTest : public ::testing::Test {
  protected:
    // Removes what an earlier run with the same process id may have left. The directory is not
    // created: a save makes it, and tests that put files there first create it themselves.
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("velmora-store-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A file that cannot be opened reads as an empty string, so a missing file shows up as a wrong
    // value and not as an error here.
    static std::string read(const fs::path& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path dir_;
};

TEST_F(StoreTest, ReadsWritesAndReportsEveryChange) {
    StoreCollection stores(dir_);
    auto store = stores.open("state-store.json", std::nullopt).value();
    std::vector<Change> seen;
    // The listener runs before the changing call returns, which is why seen can be read below
    // without waiting.
    auto id = store->on_change([&](const Change& c) { seen.push_back(c); });

    store->set("auth", {{"userId", "u1"}});
    store->set("auth", {{"userId", "u1"}});  // same value: still a change
    store->set("zone", 3);
    EXPECT_EQ(store->get("auth"), Json({{"userId", "u1"}}));
    EXPECT_FALSE(store->get("missing").has_value());
    EXPECT_TRUE(store->has("zone"));
    EXPECT_EQ(store->keys(), (std::vector<std::string>{"auth", "zone"}));
    EXPECT_EQ(store->length(), 2u);
    EXPECT_TRUE(store->remove("zone"));
    EXPECT_FALSE(store->remove("zone"));
    store->clear();
    EXPECT_EQ(store->length(), 0u);

    // Three sets and one successful remove make four changes. The second remove finds nothing and
    // reports nothing, and clear reports the one key still there, "auth", as the fifth.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[1].key, "auth");
    EXPECT_EQ(seen[3].key, "zone");
    EXPECT_FALSE(seen[3].value.has_value());
    EXPECT_EQ(seen[4].key, "auth");

    // The id from on_change is what ends the calls; the set that follows must leave seen as it
    // was.
    store->remove_listener(id);
    store->set("after", true);
    EXPECT_EQ(seen.size(), 5u);
}

TEST_F(StoreTest, SavedValuesSurviveReopeningWithPrivateMode) {
    {
        StoreCollection stores(dir_);
        auto store = stores.open("state-store.json", std::nullopt).value();
        store->set("auth", {{"accessToken", "t"}});
        ASSERT_TRUE(store->save().ok());
    }
    struct stat info {};
    ASSERT_EQ(::stat((dir_ / "state-store.json").c_str(), &info), 0);
    // Read and write for the owner and nothing for others, since the stored values include access
    // tokens.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(Json::parse(read(dir_ / "state-store.json")),
              Json({{"auth", {{"accessToken", "t"}}}}));
    for (const auto& entry : fs::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().filename(), "state-store.json") << "temporary file left behind";
    }

    // A second collection has no store in memory yet, so the value can only come from the file.
    StoreCollection again(dir_);
    EXPECT_EQ(again.open("state-store.json").value()->get("auth"), Json({{"accessToken", "t"}}));
}

TEST_F(StoreTest, SavesByItselfShortlyAfterAChange) {
    StoreCollection stores(dir_);
    auto store = stores.open("downloaded_songs.json").value();
    store->set("songs", Json::object());
    const auto file = dir_ / "downloaded_songs.json";
    // Waits in real time, at most 200 * 10 ms = 2 s, and leaves the loop as soon as the file is
    // there. It is then parsed at once, so it has to appear with its full content.
    for (int i = 0; i < 200 && !fs::exists(file); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(Json::parse(read(file)), Json({{"songs", Json::object()}}));
}

// The automatic save waits on the runtime clock: nothing is written before
// the delay, a later change moves the save on, and each burst of changes is
// written once. No thread of the store's own is involved.
TEST_F(StoreTest, AutosaveWaitsOnTheRuntimeClockAndFollowsTheLastChange) {
    auto clock = std::make_shared<runtime::ManualClock>();
    StoreCollection stores(dir_, clock);
    auto store = stores.open("downloaded_songs.json").value();
    const auto file = dir_ / "downloaded_songs.json";
    // True once the save task sleeps on the clock. Advancing earlier would move the time before
    // the delay has begun, and the task would then wait for a later moment than the test expects.
    const auto asleep = [&] { return test::eventually([&] { return clock->sleepers() == 1; }); };

    store->set("songs", Json::object());
    ASSERT_TRUE(asleep());
    // With a delay of D, the second set comes at D - 1 ms and moves the save to 2D - 1 ms. At D
    // the task wakes, sees the later time and goes back to sleep, so no file exists yet.
    clock->advance(kDefaultAutosave - 1ms);
    store->set("songs", Json({{"a", 1}}));  // due again a full delay from now
    clock->advance(1ms);                    // the first time has come: nothing yet
    ASSERT_TRUE(asleep());
    EXPECT_FALSE(fs::exists(file));

    // Brings the clock to 2D, just past the moved time.
    clock->advance(kDefaultAutosave);
    ASSERT_TRUE(test::eventually([&] { return fs::exists(file); }));
    EXPECT_EQ(Json::parse(read(file)), Json({{"songs", {{"a", 1}}}}));
    // Written once, the task ends: no sleeper is left behind.
    ASSERT_TRUE(test::eventually([&] { return clock->sleepers() == 0; }));

    // The earlier task has ended, so this change has to start a new one.
    store->remove("songs");
    ASSERT_TRUE(asleep());
    clock->advance(kDefaultAutosave);
    // The file already exists from the first save, so the wait is for its content.
    ASSERT_TRUE(test::eventually([&] { return Json::parse(read(file)) == Json::object(); }));
}

// A change still waiting for its save when the store closes is written by
// the close.
TEST_F(StoreTest, ClosingWritesTheChangeWaitingForItsSave) {
    auto clock = std::make_shared<runtime::ManualClock>();
    {
        StoreCollection stores(dir_, clock);
        stores.open("state-store.json").value()->set("zone", 3);
        // Makes sure that a save is really pending when the collection goes out of scope.
        ASSERT_TRUE(test::eventually([&] { return clock->sleepers() == 1; }));
    }
    // The clock has not moved, so the delay cannot have run out and the close must have written
    // this.
    EXPECT_EQ(Json::parse(read(dir_ / "state-store.json")), Json({{"zone", 3}}));
    clock->advance(kDefaultAutosave);  // the sleeping task finds the store gone
    EXPECT_TRUE(test::eventually([&] { return clock->sleepers() == 0; }));
}

TEST_F(StoreTest, UnreadableFileOpensEmptyAndIsKeptAside) {
    // The first text is broken JSON; the other two are valid JSON but not an object. All three are
    // treated alike.
    for (const std::string& bad : std::vector<std::string>{"{not json", "[1, 2]", "\"text\""}) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "state-store.json") << bad;
        StoreCollection stores(dir_);
        auto store = stores.open("state-store.json", std::nullopt).value();
        EXPECT_EQ(store->length(), 0u) << bad;
        EXPECT_EQ(read(dir_ / "state-store.json.corrupt"), bad);
        // The damaged file is moved and not copied, so the next save does not meet it under the
        // old name.
        EXPECT_FALSE(fs::exists(dir_ / "state-store.json"));
    }
}

// Only the names the collection was told of: the others still open empty.
TEST_F(StoreTest, ANameWhoseDamageIsRefusedFailsTheOpenAndStaysInPlace) {
    fs::create_directories(dir_);
    const std::string bad = "{\"playlists\": {";
    std::ofstream(dir_ / "downloaded_songs.json") << bad;
    std::ofstream(dir_ / "state-store.json") << bad;
    test::LogCapture log;
    StoreCollection stores(dir_);
    // Has to come before the open it is meant for. The same damage in state-store.json below still
    // gives an empty store and a file kept aside.
    stores.refuse_malformed("downloaded_songs.json");

    auto refused = stores.open("downloaded_songs.json", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("not a JSON object"), std::string::npos) << refused.error();
    EXPECT_EQ(read(dir_ / "downloaded_songs.json"), bad);
    EXPECT_FALSE(fs::exists(dir_ / "downloaded_songs.json.corrupt"));
    EXPECT_EQ(log.messages("store", "error").size(), 1u);
    // A refused open leaves no store behind in the collection.
    EXPECT_EQ(stores.find("downloaded_songs.json"), nullptr) << "the next open reads again";

    EXPECT_TRUE(stores.open("state-store.json", std::nullopt));
    EXPECT_TRUE(fs::exists(dir_ / "state-store.json.corrupt"));
}

// Runs `body` in a child process, as the unprivileged user "nobody" when
// `as_nobody` (a file of mode 000 is readable by root), and gives its exit
// status; the child changes nothing in this process.
int run_in_child(bool as_nobody, const std::function<int()>& body) {
    const pid_t child = ::fork();
    // The child leaves through _exit, which skips the exit handlers and static destructors it
    // inherited; the test framework must not finish a second time in the copy.
    if (child == 0) {
        // Groups and group id go first, because after setuid the process no longer has the right
        // to change them. Status 90 marks a failed change of user, apart from the results of body.
        if (as_nobody && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(90);
        }
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal gives 128 plus the signal number, for example 139 for signal 11,
    // so a crash does not look like one of the small results of body.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In the child: 0 when the open fails and says so in the log; otherwise
// writes and saves (which would replace the file) and gives 1.
// 2 when the failure was not logged.
int open_must_fail(const fs::path& dir, const std::string& name) {
    test::LogCapture log;
    StoreCollection stores(dir);
    auto store = stores.open(name, std::nullopt);
    if (!store) {
        return log.messages("store", "error").size() == 1 ? 0 : 2;
    }
    (*store)->set("auth", nullptr);
    (void)(*store)->save();
    return 1;
}

TEST_F(StoreTest, AFileThatCannotBeReadFailsTheOpenAndIsNeverWrittenOver) {
    const std::string kept = R"({"songs": {"s1": ["p1"]}})";
    // prepare runs in this process before the fork and sets up the file. in_child runs after it,
    // so that what it changes, such as a resource limit, ends with the child.
    struct Case {
        const char* what;
        bool as_nobody;
        std::function<void(const fs::path& file)> prepare;
        std::function<void()> in_child;
    };
    const std::vector<Case> cases{
        {"permission denied", true,
         [](const fs::path& file) {
             // Giving files to another user needs root. The child's user gets the directory too
             // and could replace the file there, so an unchanged file shows that the store did not
             // try, not that it lacked the right.
             ASSERT_EQ(::chown(file.parent_path().c_str(), 65534, 65534), 0);
             ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
             fs::permissions(file, fs::perms::none);
         },
         [] {}},
        {"too many open files", false, [](const fs::path&) {},
         [] {
             // Descriptors are handed out lowest first: with the limit at the
             // lowest free one, the next open fails with EMFILE.
             const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
             ::close(lowest_free);
             rlimit limit{};
             ::getrlimit(RLIMIT_NOFILE, &limit);
             // The limit is one more than the highest number allowed. If 5 is the lowest free
             // descriptor, a limit of 5 leaves 0 to 4, which are all taken. Only the soft limit
             // changes; the hard one is passed back as it was read.
             limit.rlim_cur = static_cast<rlim_t>(lowest_free);
             ::setrlimit(RLIMIT_NOFILE, &limit);
         }},
    };
    for (const auto& c : cases) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // The sanitizer runtimes need descriptors of their own (a pipe to
        // check memory before they read a vtable): without any left they
        // report faults that are not there.
        if (std::string(c.what) == "too many open files") {
            continue;
        }
#endif
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const auto file = dir_ / "downloaded_songs.json";
        std::ofstream(file) << kept;
        c.prepare(file);
        // The log capture and the collection are created in the child, after in_child, so the
        // store meets the failure on its first open.
        const int status = run_in_child(c.as_nobody, [&] {
            c.in_child();
            return open_must_fail(dir_, "downloaded_songs.json");
        });
        EXPECT_EQ(status, 0) << c.what;
        // Gives the owner access again, since without it this process might not be able to read
        // the file it is about to compare.
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(read(file), kept) << c.what;
        EXPECT_FALSE(fs::exists(dir_ / "downloaded_songs.json.corrupt")) << c.what;
    }
}

TEST_F(StoreTest, AReadErrorFailsTheOpenWithTheReasonLogged) {
    test::LogCapture log;
    fs::create_directories(dir_ / "downloaded_songs.json");  // reading a folder: EISDIR
    StoreCollection stores(dir_);
    auto store = stores.open("downloaded_songs.json", std::nullopt);
    ASSERT_FALSE(store);
    // The error carries the system's own text for the failure, which tells a folder from a missing
    // file.
    EXPECT_NE(store.error().find("Is a directory"), std::string::npos) << store.error();
    EXPECT_TRUE(fs::is_directory(dir_ / "downloaded_songs.json"));
    const auto errors = log.messages("store", "error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("downloaded_songs.json"), std::string::npos) << errors[0];
    // A later open tries again rather than keeping a store that never read.
    fs::remove(dir_ / "downloaded_songs.json");
    EXPECT_TRUE(stores.open("downloaded_songs.json", std::nullopt));
}

TEST_F(StoreTest, AFileNestedTooDeepOpensAsUnreadableWithoutCrashing) {
    fs::create_directories(dir_);
    // The brackets are balanced, so this is valid JSON and the depth is its only problem. Handling
    // one level per nested call could use up the stack, hence the limit of 64. Unlike other
    // unusable content, such a file fails the open and stays where it is.
    const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    std::ofstream(dir_ / "s.json") << deep;
    StoreCollection stores(dir_);
    auto store = stores.open("s.json", std::nullopt);
    ASSERT_FALSE(store);
    EXPECT_NE(store.error().find("nested deeper than 64 levels"), std::string::npos)
        << store.error();
    EXPECT_EQ(read(dir_ / "s.json"), deep);
}

TEST_F(StoreTest, AFailedReloadKeepsTheValuesInMemory) {
    StoreCollection stores(dir_);
    auto store = stores.open("s.json", std::nullopt).value();
    store->set("a", 1);
    ASSERT_TRUE(store->save().ok());
    fs::remove(dir_ / "s.json");
    // A folder in the file's place makes the next read fail. The failed reload must not have
    // emptied the store before it knew that.
    fs::create_directories(dir_ / "s.json");
    EXPECT_FALSE(store->reload());
    EXPECT_EQ(store->get("a"), Json(1));
    fs::remove(dir_ / "s.json");
    // A missing file is an empty store.
    ASSERT_TRUE(store->reload());
    EXPECT_EQ(store->length(), 0u);
}

TEST_F(StoreTest, OneObjectPerNameAndOnlyPlainNames) {
    StoreCollection stores(dir_);
    auto a = stores.open("state-store.json").value();
    // Compares pointers: two users of one name share a store, so neither can overwrite the other's
    // values with an older copy.
    EXPECT_EQ(stores.open("state-store.json").value(), a);
    EXPECT_EQ(stores.find("state-store.json"), a);
    // find only looks up stores already opened and does not create one.
    EXPECT_EQ(stores.find("other.json"), nullptr);
    // A name has to be a single plain file name, so none can lead out of the directory. The
    // explicit length keeps the NUL inside the last one.
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../x.json", "a/b.json",
                                                           "a\\b", std::string("a\0b", 3)}) {
        EXPECT_FALSE(stores.open(bad).ok()) << bad;
    }
}

TEST_F(StoreTest, ReloadReplacesValuesFromTheFile) {
    StoreCollection stores(dir_);
    auto store = stores.open("s.json", std::nullopt).value();
    store->set("a", 1);
    ASSERT_TRUE(store->save().ok());
    // Changed in memory but not saved, so the reload drops it. With an automatic save the 2 might
    // reach the file first.
    store->set("a", 2);
    ASSERT_TRUE(store->reload().ok());
    EXPECT_EQ(store->get("a"), Json(1));
}

TEST_F(StoreTest, UpdatesOfOneKeyFromManyThreadsLoseNoChange) {
    StoreCollection stores(dir_);
    auto store = stores.open("s.json", std::nullopt).value();
    // Atomic because the listener runs on whichever thread makes the change.
    std::atomic<int> changes{0};
    store->on_change([&](const Change& c) {
        if (c.key == "count") {
            ++changes;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                // Reading the old value and storing the new one is a single step for other
                // writers. With a get followed by a set, two threads could both read 7 and both
                // store 8, losing one increment.
                store->update("count", [](std::optional<Json>& value) {
                    value = value ? value->get<int>() + 1 : 1;
                });
                store->set("other", i);  // writes of other keys in between
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    // Four threads with 500 increments each make 2000, and each increment is reported once.
    EXPECT_EQ(store->get("count"), Json(2000));
    EXPECT_EQ(changes.load(), 2000);

    std::vector<Change> seen;
    store->on_change([&](const Change& c) { seen.push_back(c); });
    // Emptying the optional removes the key, and the listener gets one change without a value, as
    // it would from remove.
    store->update("count", [](std::optional<Json>& value) { value.reset(); });
    EXPECT_FALSE(store->has("count"));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].value.has_value());
}

TEST_F(StoreTest, ConcurrentWritersLoseNothing) {
    StoreCollection stores(dir_);
    // A delay of 1 ms lets automatic saves run in the middle of the writes.
    auto store = stores.open("s.json", 1ms).value();
    std::atomic<int> changes{0};
    store->on_change([&](const Change&) { ++changes; });
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop goes on changing it while the threads run. It gives each
        // thread its own keys, so 4 * 200 = 800 different ones are expected.
        writers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                store->set("k" + std::to_string(t) + "-" + std::to_string(i), i);
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    // Writes what the last automatic save may have missed, so the file can be counted at once.
    ASSERT_TRUE(store->save().ok());
    EXPECT_EQ(changes.load(), 800);
    EXPECT_EQ(Json::parse(read(dir_ / "s.json")).size(), 800u);
}

}  // namespace
}  // namespace velmora::store
