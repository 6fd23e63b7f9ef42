#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "download_manager/catalogue.hpp"
#include "support/temp_dir.hpp"

namespace velmora::download_manager {
namespace {

using store::Json;

class CatalogueTest : public ::testing::Test {
  protected:
    std::shared_ptr<store::Store> open() { return *stores_->open(kCatalogueFileName); }
    Json on_disk() const {
        std::ifstream in(dir_.path() / kCatalogueFileName);
        return Json::parse(in);
    }
    void seed(const char* key, Json value) { open()->set(key, std::move(value)); }
    Json value(const char* key) { return open()->get(key).value_or(Json()); }

    testing::TempDir dir_;
    std::shared_ptr<store::StoreCollection> stores_ =
        std::make_shared<store::StoreCollection>(dir_.path());
    Catalogue catalogue_{catalogue_store_in(stores_)};
};

struct SongCase {
    const char* name;
    Json before;  // the song's entry; null: none
    bool remove;
    const char* playlist;
    Json after;  // null: key removed
    bool answer;
};

TEST_F(CatalogueTest, SongEntriesAreReferenceCounted) {
    const SongCase cases[] = {
        {"add to a missing entry", nullptr, false, "p1", {"p1"}, false},
        {"add twice keeps one", {"p1"}, false, "p1", {"p1"}, false},
        {"add drops non-text elements", {"p1", 7}, false, "p2", {"p1", "p2"}, false},
        {"add replaces a non-array entry", "junk", false, "p2", {"p2"}, false},
        {"remove every occurrence", {"p1", "p2", "p1"}, true, "p1", {"p2"}, false},
        {"remove the last id drops the key", {"p1", 7}, true, "p1", nullptr, true},
        {"remove from an empty array drops the key", Json::array(), true, "p1", nullptr, true},
        {"remove from a missing entry", nullptr, true, "p1", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json songs = {{"other", {"p9"}}};
        if (!c.before.is_null()) {
            songs["s"] = c.before;
        }
        seed("songs", songs);
        const auto answer = catalogue_.update_downloaded_songs("s", c.remove, c.playlist);
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(*answer, c.answer);
        Json expected = {{"other", {"p9"}}};
        if (!c.after.is_null()) {
            expected["s"] = c.after;
        }
        EXPECT_EQ(value("songs"), expected);
        EXPECT_EQ(on_disk()["songs"], expected) << "saved at once";
    }
}

TEST_F(CatalogueTest, EveryWriteEmitsAChangeEvenWithoutChange) {
    std::vector<std::string> keys;
    open()->on_change([&](const store::Change& change) { keys.push_back(change.key); });
    ASSERT_TRUE(catalogue_.update_downloaded_songs("missing", true, "p1").ok());
    EXPECT_EQ(keys, std::vector<std::string>{"songs"});
    EXPECT_EQ(value("songs"), Json::object());
}

TEST_F(CatalogueTest, PlaylistStatusKeepsThePagesRecord) {
    seed("playlists", {{"p1", {{"status", "invoked"}, {"name", "Jazz"}, {"songs", 12}}},
                       {"p2", {{"status", "downloaded"}}}});
    ASSERT_TRUE(catalogue_.add_loading_playlist_to_store("p1").ok());
    EXPECT_EQ(value("playlists")["p1"],
              Json({{"status", "loading"}, {"name", "Jazz"}, {"songs", 12}}));
    ASSERT_TRUE(catalogue_.add_downloaded_playlist_to_store("p3").ok());
    EXPECT_EQ(value("playlists")["p3"], Json({{"status", "downloaded"}}));
    ASSERT_TRUE(catalogue_.delete_downloaded_playlist_from_store("p2").ok());
    EXPECT_FALSE(value("playlists").contains("p2"));
    EXPECT_EQ(on_disk()["playlists"], value("playlists"));
}

TEST_F(CatalogueTest, ValuesOfTheWrongKindAreReplaced) {
    seed("playlists", "not an object");
    seed("songs", {1, 2});
    ASSERT_TRUE(catalogue_.add_loading_playlist_to_store("p1").ok());
    EXPECT_EQ(value("playlists"), Json({{"p1", {{"status", "loading"}}}}));
    seed("playlists", {{"p1", 5}});
    ASSERT_TRUE(catalogue_.add_downloaded_playlist_to_store("p1").ok());
    EXPECT_EQ(value("playlists"), Json({{"p1", {{"status", "downloaded"}}}}));
    ASSERT_TRUE(catalogue_.update_downloaded_songs("s", false, "p1").ok());
    EXPECT_EQ(value("songs"), Json({{"s", {"p1"}}}));
}

TEST_F(CatalogueTest, DeletingAPlaylistKeepsItsSongReferences) {
    seed("songs", {{"s", {"p1"}}});
    ASSERT_TRUE(catalogue_.add_downloaded_playlist_to_store("p1").ok());
    ASSERT_TRUE(catalogue_.delete_downloaded_playlist_from_store("p1").ok());
    EXPECT_EQ(value("songs"), Json({{"s", {"p1"}}}));
}

TEST_F(CatalogueTest, StatusSnapshotsPutThePlaylistBack) {
    seed("playlists", {{"p1", {{"status", "downloaded"}, {"name", "Jazz"}}}, {"p2", {{"x", 1}}}});
    for (const char* id : {"p1", "p2", "p3"}) {
        SCOPED_TRACE(id);
        const Json before = value("playlists");
        const auto snapshot = catalogue_.playlist_status(id);
        ASSERT_TRUE(snapshot.ok());
        ASSERT_TRUE(catalogue_.add_loading_playlist_to_store(id).ok());
        ASSERT_TRUE(catalogue_.restore_playlist_status(id, *snapshot).ok());
        EXPECT_EQ(value("playlists"), before);
    }
}

TEST_F(CatalogueTest, ClearEmptiesTheStoreOnDiskAtOnce) {
    seed("playlists", {{"p1", {{"status", "downloaded"}}}});
    seed("songs", {{"s", {"p1"}}});
    ASSERT_TRUE(open()->save().ok());
    ASSERT_TRUE(catalogue_.clear().ok());
    EXPECT_EQ(on_disk(), Json::object());
}

TEST(CatalogueFailures, AStoreThatCannotBeOpenedChangesNothing) {
    const Catalogue catalogue{
        [](WhenDamaged) -> Result<std::shared_ptr<store::Store>> { return error("denied"); }};
    EXPECT_EQ(catalogue.add_loading_playlist_to_store("p").error(), kStoreOpenFailed);
    EXPECT_EQ(catalogue.update_downloaded_songs("s", false, "p").error(), kStoreOpenFailed);
    EXPECT_EQ(catalogue.clear().error(), kStoreOpenFailed);
}

TEST_F(CatalogueTest, AFailedSaveChangesNothingThatALaterSaveWouldWrite) {
    seed("playlists", {{"p1", {{"status", "downloaded"}}}});
    seed("songs", {{"s", {"p1"}}});
    ASSERT_TRUE(open()->save().ok());
    // The file's name is taken by a folder: every save fails.
    const auto file = dir_.path() / kCatalogueFileName;
    std::filesystem::remove(file);
    std::filesystem::create_directories(file / "taken");

    EXPECT_EQ(catalogue_.update_downloaded_songs("s", true, "p1").error(), kStoreSaveFailed);
    EXPECT_EQ(catalogue_.update_downloaded_songs("new", false, "p1").error(), kStoreSaveFailed);
    EXPECT_EQ(catalogue_.add_loading_playlist_to_store("p1").error(), kStoreSaveFailed);
    EXPECT_EQ(catalogue_.add_loading_playlist_to_store("p2").error(), kStoreSaveFailed);
    EXPECT_EQ(value("songs"), Json({{"s", {"p1"}}}));
    EXPECT_EQ(value("playlists"), Json({{"p1", {{"status", "downloaded"}}}}));

    std::filesystem::remove_all(file);
    ASSERT_TRUE(catalogue_.add_downloaded_playlist_to_store("p1").ok());
    EXPECT_EQ(on_disk(), Json({{"playlists", {{"p1", {{"status", "downloaded"}}}}},
                               {"songs", {{"s", {"p1"}}}}}));
}

TEST(CatalogueFailures, AFailedSaveOfAKeyThatWasMissingLeavesItMissing) {
    testing::TempDir dir;
    auto stores = std::make_shared<store::StoreCollection>(dir.path());
    ASSERT_TRUE((*stores->open(kCatalogueFileName))->save().ok());
    std::filesystem::remove(dir.path() / kCatalogueFileName);
    std::filesystem::create_directories(dir.path() / kCatalogueFileName / "taken");
    const Catalogue catalogue{catalogue_store_in(stores)};
    EXPECT_EQ(catalogue.update_downloaded_songs("s", false, "p1").error(), kStoreSaveFailed);
    EXPECT_FALSE((*stores->open(kCatalogueFileName))->has("songs"));
}

// A damaged catalogue is no empty one: opened empty, the page would show no
// downloaded playlist and the next change would write the empty list over
// the file. Every change fails as for an unreadable file (the page is told
// by the failed open), and the file stays as it is for a person to mend.
TEST(CatalogueFailures, ADamagedFileFailsEveryChangeAndStaysAsItIs) {
    for (const std::string damaged : {"{\"songs\": [truncated", "[1, 2]", "\"text\"", ""}) {
        SCOPED_TRACE(damaged);
        testing::TempDir dir;
        const auto file = dir.path() / kCatalogueFileName;
        { std::ofstream(file) << damaged; }
        auto stores = std::make_shared<store::StoreCollection>(dir.path());
        const Catalogue catalogue{catalogue_store_in(stores)};

        auto page_open = stores->open(kCatalogueFileName);  // what the page's load gets
        ASSERT_FALSE(page_open);
        EXPECT_NE(page_open.error().find(kCatalogueFileName), std::string::npos)
            << page_open.error();
        EXPECT_EQ(catalogue.update_downloaded_songs("s", false, "p1").error(), kStoreOpenFailed);
        EXPECT_EQ(catalogue.add_loading_playlist_to_store("p1").error(), kStoreOpenFailed);
        EXPECT_EQ(catalogue.playlist_status("p1").error(), kStoreOpenFailed);
        std::ifstream kept(file);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), damaged);
        EXPECT_FALSE(
            std::filesystem::exists(dir.path() / (std::string(kCatalogueFileName) + ".corrupt")));

        // Mended (or removed), it opens at the next try.
        std::filesystem::remove(file);
        EXPECT_TRUE(catalogue.update_downloaded_songs("s", false, "p1").ok());
    }
}

TEST_F(CatalogueTest, ConcurrentUpdatesLoseNothing) {
    constexpr int kThreads = 8;
    constexpr int kSongsEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            const std::string playlist = "p" + std::to_string(t);
            for (int s = 0; s < kSongsEach; ++s) {
                (void)catalogue_.update_downloaded_songs("s" + std::to_string(s), false, playlist);
            }
            (void)catalogue_.add_downloaded_playlist_to_store(playlist);
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const Json songs = value("songs");
    ASSERT_EQ(songs.size(), static_cast<std::size_t>(kSongsEach));
    for (const auto& [id, playlists] : songs.items()) {
        EXPECT_EQ(playlists.size(), static_cast<std::size_t>(kThreads)) << id;
    }
    EXPECT_EQ(value("playlists").size(), static_cast<std::size_t>(kThreads));
}

}  // namespace
}  // namespace velmora::download_manager
