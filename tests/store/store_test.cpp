#include "store/store.hpp"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

namespace velmora::store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("velmora-store-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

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

    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[1].key, "auth");
    EXPECT_EQ(seen[3].key, "zone");
    EXPECT_FALSE(seen[3].value.has_value());
    EXPECT_EQ(seen[4].key, "auth");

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
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(Json::parse(read(dir_ / "state-store.json")),
              Json({{"auth", {{"accessToken", "t"}}}}));
    for (const auto& entry : fs::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().filename(), "state-store.json") << "temporary file left behind";
    }

    StoreCollection again(dir_);
    EXPECT_EQ(again.open("state-store.json").value()->get("auth"), Json({{"accessToken", "t"}}));
}

TEST_F(StoreTest, SavesByItselfShortlyAfterAChange) {
    StoreCollection stores(dir_);
    auto store = stores.open("downloaded_songs.json").value();
    store->set("songs", Json::object());
    const auto file = dir_ / "downloaded_songs.json";
    for (int i = 0; i < 200 && !fs::exists(file); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(Json::parse(read(file)), Json({{"songs", Json::object()}}));
}

TEST_F(StoreTest, UnreadableFileOpensEmptyAndIsKeptAside) {
    for (const std::string& bad : std::vector<std::string>{"{not json", "[1, 2]", "\"text\""}) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "state-store.json") << bad;
        StoreCollection stores(dir_);
        auto store = stores.open("state-store.json", std::nullopt).value();
        EXPECT_EQ(store->length(), 0u) << bad;
        EXPECT_EQ(read(dir_ / "state-store.json.corrupt"), bad);
        EXPECT_FALSE(fs::exists(dir_ / "state-store.json"));
    }
}

TEST_F(StoreTest, OneObjectPerNameAndOnlyPlainNames) {
    StoreCollection stores(dir_);
    auto a = stores.open("state-store.json").value();
    EXPECT_EQ(stores.open("state-store.json").value(), a);
    EXPECT_EQ(stores.find("state-store.json"), a);
    EXPECT_EQ(stores.find("other.json"), nullptr);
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
    store->set("a", 2);
    ASSERT_TRUE(store->reload().ok());
    EXPECT_EQ(store->get("a"), Json(1));
}

TEST_F(StoreTest, ConcurrentWritersLoseNothing) {
    StoreCollection stores(dir_);
    auto store = stores.open("s.json", 1ms).value();
    std::atomic<int> changes{0};
    store->on_change([&](const Change&) { ++changes; });
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                store->set("k" + std::to_string(t) + "-" + std::to_string(i), i);
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    ASSERT_TRUE(store->save().ok());
    EXPECT_EQ(changes.load(), 800);
    EXPECT_EQ(Json::parse(read(dir_ / "s.json")).size(), 800u);
}

}  // namespace
}  // namespace velmora::store
