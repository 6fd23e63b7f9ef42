/*
 * Checks how a song reports its URL, its local file and its download state, together with the two
 * calculations for prefetch size and progress. No test gets as far as a real download. The tests
 * on local files work in a temporary directory: a file is written under songs/, and a Song created
 * with that directory and the same id must then find it. The remaining tests call Song::create
 * directly and leave out the URL or the data directory to reach the error results. A song is built
 * first, then asked, and a failed request must leave its status at NotStarted.
 */
#include "song/song.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace velmora::song {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Names the directory after the process id and the running test, so that test processes running
// side by side do not share files.
class SongFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("velmora-song-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_ / "songs");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Binary mode keeps the size on disk equal to content.size(). The temporary stream closes at
    // the end of the statement, so the file is complete before a song opens it.
    void write_song(const std::string& id, const std::string& content) {
        std::ofstream(dir_ / "songs" / (id + ".vlmr"), std::ios::binary) << content;
    }
    // Takes dir_, the parent of songs/, as the data directory. There is no URL and no client, so
    // these songs can be read from disk only.
    Song song(std::string id) {
        return Song::create(std::move(id), std::nullopt, dir_, std::nullopt, nullptr);
    }

    fs::path dir_;
};

TEST(SongCreate, StartsEmptyAndDropsUnparsableUrls) {
    auto client = std::make_shared<net::HttpClient>();
    auto song =
        Song::create("abc", "https://cdn.example.com/a.mp3?sig=1", std::nullopt, 200s, client);
    EXPECT_EQ(song.signed_url(), "https://cdn.example.com/a.mp3?sig=1");
    EXPECT_EQ(song.duration(), 200s);
    EXPECT_EQ(song.download_status().value(), SongDownloadStatus::NotStarted);
    EXPECT_EQ(song.download_progress().value(), Duration{0});
    EXPECT_FALSE(song.size());

    // An empty text, a text that is no URL and a path without scheme and host are all dropped by
    // create, which still succeeds. The failure shows up later, when a URL reader is asked for.
    for (const char* text : {"", "not a url", "/relative/path.mp3"}) {
        auto bad = Song::create("abc", std::string(text), std::nullopt, std::nullopt, client);
        EXPECT_FALSE(bad.signed_url()) << text;
        EXPECT_EQ(bad.duration(), Duration{0});
        auto reader = bad.start_url_reader();
        ASSERT_FALSE(reader.ok());
        EXPECT_EQ(reader.error(), "No signed URL");
        EXPECT_EQ(bad.download_status().value(), SongDownloadStatus::NotStarted);
    }
}

TEST(SongLocalFilePath, UsesSafeIdsOnly) {
    const fs::path data = "/data";
    // A path is the data directory, then songs/, then the id with .vlmr added. Dots inside an id
    // are fine, but an empty id, one of dots alone, or one with a slash, a backslash or a NUL
    // gives no path. The explicit length 3 keeps the NUL in the last id; without it the string
    // would end at "a", which is a valid id.
    const struct {
        std::string id;
        std::optional<fs::path> path;
    } cases[] = {
        {"abc", fs::path("/data/songs/abc.vlmr")},
        {"0f8e-12", fs::path("/data/songs/0f8e-12.vlmr")},
        {"a.b", fs::path("/data/songs/a.b.vlmr")},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"../x", std::nullopt},
        {"a/b", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"a\\b", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
    };
    for (const auto& c : cases) {
        auto song = Song::create(c.id, std::nullopt, data, std::nullopt, nullptr);
        EXPECT_EQ(song.local_file_path(), c.path) << "id " << c.id;
    }
    // Without a data directory even a good id has no path: the song counts as not available and
    // opening it gives an error.
    auto without_dir = Song::create("abc", std::nullopt, std::nullopt, std::nullopt, nullptr);
    EXPECT_FALSE(without_dir.local_file_path());
    EXPECT_FALSE(without_dir.is_available_locally());
    auto reader = without_dir.open_local_reader();
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(reader.error(), "No local file path");
}

TEST_F(SongFiles, AnyEntryAtThePathCountsAsAvailable) {
    write_song("full", "ID3 data");
    write_song("empty", "");
    fs::create_directory(dir_ / "songs" / "dir.vlmr");
    fs::create_symlink(dir_ / "songs" / "full.vlmr", dir_ / "songs" / "link.vlmr");
    fs::create_symlink(dir_ / "nowhere", dir_ / "songs" / "dangling.vlmr");
    // Unsafe ids never reach the file system, even when a matching file exists.
    std::ofstream(dir_ / "songs" / "..vlmr") << "x";

    // The check follows links and looks at neither type nor size, so true does not promise
    // readable audio: a directory and an empty file pass too.
    for (const char* id : {"full", "empty", "dir", "link"}) {
        EXPECT_TRUE(song(id).is_available_locally()) << id;
    }
    // The file "..vlmr" written above is exactly what the id "." would lead to, so that case is
    // false because of the id and not because a file is missing.
    for (const char* id : {"missing", "dangling", ".", "..", "songs/../full"}) {
        EXPECT_FALSE(song(id).is_available_locally()) << id;
    }
}

TEST_F(SongFiles, OpenLocalReaderReadsTheFileAndSetsTheSize) {
    const std::string content(20000, 'x');
    write_song("abc", content);
    auto song_ = song("abc");
    auto reader = song_.open_local_reader();
    ASSERT_TRUE(reader.ok()) << reader.error();
    // Opening the reader is what fills in the size. After the failed open at the end of this test
    // it is still empty.
    EXPECT_EQ(song_.size(), content.size());
    EXPECT_EQ((*reader)->size(), content.size());
    std::string buffer(30000, '\0');
    // The buffer is larger than the file, so the first read gives all 20000 bytes and the second
    // gives 0, the end of the file. Each fallback in value_or differs from the expected count, so
    // a failed read cannot pass for a good one.
    EXPECT_EQ((*reader)->read(buffer.data(), buffer.size()).value_or(0), content.size());
    EXPECT_EQ((*reader)->read(buffer.data(), buffer.size()).value_or(1), 0u);
    EXPECT_EQ((*reader)->seek(-5, SEEK_END).value_or(0), content.size() - 5);
    EXPECT_EQ((*reader)->tell(), content.size() - 5);
    EXPECT_EQ(song_.download_status().value(), SongDownloadStatus::NotStarted);

    write_song("empty", "");
    auto empty = song("empty");
    auto empty_reader = empty.open_local_reader();
    ASSERT_TRUE(empty_reader.ok());
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ((*empty_reader)->read(buffer.data(), 10).value_or(1), 0u);

    auto missing = song("missing");
    auto missing_reader = missing.open_local_reader();
    ASSERT_FALSE(missing_reader.ok());
    EXPECT_EQ(missing_reader.error(), "No such file or directory");
    EXPECT_FALSE(missing.size());
}

TEST(SongCancel, WithoutADownloadLeavesTheStatus) {
    auto song = Song::create("abc", std::nullopt, std::nullopt, std::nullopt, nullptr);
    song.cancel_download();
    song.cancel_download();
    EXPECT_EQ(song.download_status().value(), SongDownloadStatus::NotStarted);
}

TEST(Prefetch, IsFiveSecondsAtTheAverageByteRate) {
    const struct {
        std::optional<std::uint64_t> length;
        Duration duration;
        std::uint64_t prefetch;
    } cases[] = {
        {4000000, 200s, 100000},
        {4000000, 200900ms, 100000},  // whole seconds only
        {4000000, 0s, 131072},
        {4000000, 900ms, 131072},
        {std::nullopt, 200s, 131072},
        {150, 200s, 0},  // the division comes first
        {0, 200s, 0},
    };
    // An unknown length, or a duration under one whole second, has no byte rate and gets the fixed
    // 131072. With 150 bytes over 200 s the integer division gives 0 and so does the product;
    // multiplying first would give 750 / 200 = 3.
    for (const auto& c : cases) {
        EXPECT_EQ(prefetch_bytes(c.length, c.duration), c.prefetch)
            << c.length.value_or(0) << " bytes, " << c.duration.count() << " ns";
    }
}

TEST(Progress, IsTheDurationTimesTheFractionStored) {
    // 250 of 1000 bytes is a quarter, and a quarter of 200 s is 50 s. An unknown or zero total
    // gives no progress at all, which also avoids a division by zero.
    EXPECT_EQ(progress_for(250, 1000, 200s), Duration(50s));
    EXPECT_EQ(progress_for(1000, 1000, 200s), Duration(200s));
    EXPECT_EQ(progress_for(0, 1000, 200s), Duration(0s));
    EXPECT_FALSE(progress_for(250, std::nullopt, 200s));
    EXPECT_FALSE(progress_for(250, 0, 200s));
}

}  // namespace
}  // namespace velmora::song
