/*
 * Checks what a playlist download leaves on disk, in the catalogue and in the log, for good songs
 * and for several kinds of failure. A test serves bodies from the local HTTP server, downloads
 * them as playlist "p", waits for the end and compares. Two rules recur: a failed song does not
 * stop the ones after it, and a playlist with a failed song loses its catalogue entry while its
 * stored songs keep their rows. A song's row lists the playlists that hold it.
 */
#include "download_manager/manager_fixture.hpp"
#include "song/song.hpp"
#include "support/time_scale.hpp"

namespace velmora::download_manager::test {
namespace {

using testing::pattern_bytes;
using testing::read_file;
using testing::ServeOptions;

// The song without a URL stands in the middle, so "s3" shows that the download goes on after a
// failure. "s3" is sent chunked to cover a body without a length.
TEST_F(ManagerTest, AFailedSongLeavesTheOthersStoredAndRemovesThePlaylist) {
    const std::string one = pattern_bytes(150000, 1);
    const std::string three = pattern_bytes(90000, 3);
    ServeOptions chunked;
    chunked.chunked = true;
    // The entry exists beforehand, name included, so the empty object expected later proves a
    // removal and not just a missing write.
    seed("playlists", {{"p", {{"status", "invoked"}, {"name", "Lounge"}}}});
    ASSERT_TRUE(
        download("p", {serve("s1", one), {"s2", std::nullopt, 10}, serve("s3", three, chunked)}));

    EXPECT_EQ(read_file(song_path("s1")), one);
    EXPECT_EQ(read_file(song_path("s3")), three);
    EXPECT_EQ(songs_dir_entries(), (std::vector<std::string>{"s1.vlmr", "s3.vlmr"}));
    EXPECT_TRUE(log_->has("Failed to start URL reader: \"No signed URL\""));
    EXPECT_TRUE(log_->has("Download Failed"));
    EXPECT_EQ(catalogue("playlists"), Json::object());
    EXPECT_EQ(catalogue("songs"), Json({{"s1", {"p"}}, {"s3", {"p"}}}));
    EXPECT_EQ(catalogue_on_disk()["songs"], catalogue("songs"));
    // Signed URLs never reach the log with their signature.
    EXPECT_FALSE(log_->has("secret"));

    // The zone player finds the stored songs and reads them without a URL.
    const std::pair<const char*, const std::string*> stored[] = {{"s1", &one}, {"s3", &three}};
    for (const auto& [id, body] : stored) {
        // The reserved .invalid domain never resolves, so the bytes read below can come only from
        // the stored file.
        auto song =
            song::Song::create(id, "https://expired.invalid/x", local_, std::nullopt, nullptr);
        ASSERT_TRUE(song.is_available_locally()) << id;
        auto reader = song.open_local_reader();
        ASSERT_TRUE(reader.ok()) << reader.error();
        std::string read;
        char chunk[8192];
        // A read of 0 bytes is the end. An error ends the loop as well and then shows up as a
        // short result in the comparison.
        for (auto got = (*reader)->read(chunk, sizeof chunk); got.ok() && *got > 0;
             got = (*reader)->read(chunk, sizeof chunk)) {
            read.append(chunk, *got);
        }
        EXPECT_EQ(read, *body) << id;
    }
}

// Song "a" is served with other bytes than those on disk and "b" has no URL, so a fetch would
// either change the file or fail the playlist. The songs still get their catalogue rows.
TEST_F(ManagerTest, SongsAlreadyOnDiskAreNotFetched) {
    put_song("a", "first");
    put_song("b", "second");
    ASSERT_TRUE(download("p", {serve("a", "other"), {"b", std::nullopt, std::nullopt}}));
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_EQ(catalogue("playlists"), Json({{"p", {{"status", "downloaded"}}}}));
    EXPECT_EQ(catalogue("songs"), Json({{"a", {"p"}}, {"b", {"p"}}}));
    EXPECT_EQ(read_file(song_path("a")), "first");
}

TEST_F(ManagerTest, ChunkedSongsWithoutDurationCompleteAndRepeatsAreFetchedOnce) {
    const std::string body = pattern_bytes(300000, 7);
    ServeOptions chunked;
    chunked.chunked = true;
    // 300,000 bytes at this rate take about 0.75 s, so the body arrives over time and not in one
    // burst.
    chunked.throttle_bytes_per_second = 400000;
    const auto song = serve("c", body, chunked, std::nullopt);
    // The same song twice must give one request and one "p" in its row.
    ASSERT_TRUE(download("p", {song, song}));
    EXPECT_EQ(read_file(song_path("c")), body);
    EXPECT_EQ(requests_for("/c"), 1u);
    EXPECT_EQ(catalogue("playlists"), Json({{"p", {{"status", "downloaded"}}}}));
    EXPECT_EQ(catalogue("songs"), Json({{"c", {"p"}}}));
    EXPECT_FALSE(log_->has("Download Failed"));
}

TEST_F(ManagerTest, IdsThatCannotBeFileNamesAreNeverFetched) {
    const auto good = serve("good", "fine");
    std::vector<params::SongData> songs;
    for (const char* id : {"../escape", "a/b", "..", ""}) {
        // The bad ids borrow the good song's URL, so fetching one of them would raise the request
        // count for "/good" above 1.
        songs.push_back({id, good.signed_url, 10});
    }
    songs.push_back(good);
    ASSERT_TRUE(download("p", songs));
    EXPECT_EQ(requests_for("/good"), 1u) << "only the safe song was requested";
    EXPECT_EQ(log_->count("Could not build song path"), 4u);
    EXPECT_EQ(songs_dir_entries(), std::vector<std::string>{"good.vlmr"});
    EXPECT_FALSE(fs::exists(local_ / "escape.vlmr"));
    EXPECT_EQ(catalogue("songs"), Json({{"good", {"p"}}}));
    // The four refused ids count as failed songs, so the playlist entry goes although "good" was
    // stored.
    EXPECT_EQ(catalogue("playlists"), Json::object());
}

TEST_F(ManagerTest, WithoutALocalDirectoryEverySongFails) {
    // Must come before download(), which would otherwise create the manager with a local
    // directory.
    manager(false);
    ASSERT_TRUE(download("p", {serve("a", "x")}));
    EXPECT_TRUE(log_->has("Could not build song path"));
    EXPECT_TRUE(log_->has("Download Failed"));
    EXPECT_EQ(catalogue("playlists"), Json::object());
}

TEST_F(ManagerTest, AStalledSongIsCancelledAndLeavesNoFile) {
    const std::string body = pattern_bytes(400000, 9);
    ServeOptions stalling;
    // The server stops after 100,000 of 400,000 bytes. "after" is listed second and must still be
    // stored once the stalled song is given up.
    stalling.stall_at = 100000;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(download("p", {serve("stuck", body, stalling), serve("after", "after")}));

    const auto stalled = log_->first("Download stalled for over 5 seconds. Cancelling");
    ASSERT_TRUE(stalled) << log_->text();
    const auto after = std::chrono::duration<double>(*stalled - started).count();
    // The 5 s rule's slack (connecting, the first bytes) stretches under
    // sanitizers like every other bound.
    EXPECT_GE(after, 5.0);
    // With a time scale of 1 the cancel must come between 5.0 and 6.5 s after the start, so
    // neither too early nor much too late.
    EXPECT_LE(after, 5.0 + 1.5 * velmora::test::kTimeScale);
    EXPECT_TRUE(log_->has("Download Failed"));
    EXPECT_TRUE(log_->has("Failed to read stream data"));
    EXPECT_EQ(songs_dir_entries(), std::vector<std::string>{"after.vlmr"}) << "no partial file";
    EXPECT_EQ(catalogue("songs"), Json({{"after", {"p"}}}));
    EXPECT_EQ(catalogue("playlists"), Json::object());
}

TEST_F(ManagerTest, AStallWithoutLengthOrDurationStillEnds) {
    // Its watch ends at once (no duration to reach); the connection's own
    // silence limit ends the read.
    ServeOptions stalling;
    // Chunked means no length from the server, and the song record below has no duration either,
    // so nothing tells how many bytes to expect.
    stalling.chunked = true;
    stalling.stall_at = 50000;
    ASSERT_TRUE(download("p", {serve("quiet", pattern_bytes(200000), stalling, std::nullopt)}));
    EXPECT_TRUE(log_->has("Failed to read stream data"));
    EXPECT_TRUE(songs_dir_entries().empty());
    EXPECT_EQ(catalogue("playlists"), Json::object());
}

TEST_F(ManagerTest, AnHttpErrorFailsTheSongWithoutWaitingForTheWatch) {
    ServeOptions missing;
    missing.status = 404;
    ASSERT_TRUE(download("p", {serve("gone", "", missing)}));
    EXPECT_TRUE(log_->has("Failed to start URL reader: "));
    // The answer's status ended it, not the watch's stall period (5 s).
    EXPECT_FALSE(log_->has("Download stalled")) << log_->text();
    EXPECT_EQ(catalogue("playlists"), Json::object());
}

TEST_F(ManagerTest, UnfinishedDownloadsOfAnEarlierRunAreRemovedAtStart) {
    put_song("kept", "whole");
    // The directory for this file comes from put_song above. Both files must exist before
    // manager() runs, because creating the manager is what clears the partial one.
    std::ofstream(songs_ / (std::string(kPartialPrefix) + "Xy12Zq")) << "cut off";
    manager();
    EXPECT_EQ(songs_dir_entries(), std::vector<std::string>{"kept.vlmr"});
}

}  // namespace
}  // namespace velmora::download_manager::test
