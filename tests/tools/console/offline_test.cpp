// Downloads and offline play through velmora-console, as the page drives
// them: playlists stored from a local HTTP server, the catalogue file the
// page reads, a console killed mid-song, songs played from disk when their
// address no longer works, and the storage commands.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
#include "support/http_test_server.hpp"
#include "support/monitor_recorder.hpp"
#include "support/signal_analysis.hpp"
#include "support/temp_dir.hpp"
#include "support/tone_file.hpp"
#include "tools/console/console_fixture.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

json song(const std::string& id, const std::optional<std::string>& url, int duration) {
    json data = {{"id", id}, {"duration", duration}};
    if (url) {
        data["signedUrl"] = *url;
    }
    return data;
}

using velmora::test::eventually;

// A playlist's "status" in the catalogue, "<none>" without an entry.
std::string status_of(const json& catalogue, const std::string& playlist_id) {
    const auto pointer = json::json_pointer("/playlists/" + playlist_id + "/status");
    return catalogue.contains(pointer) ? catalogue.at(pointer).get<std::string>() : "<none>";
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::vector<std::string> targets_of(const HttpTestServer& server) {
    std::vector<std::string> targets;
    for (const auto& request : server.requests()) {
        targets.push_back(request.target);
    }
    return targets;
}

class OfflineTest : public ConsoleTest {
  protected:
    fs::path catalogue_file() const { return data_dir() / "downloaded_songs.json"; }

    // The catalogue as the page reads it from disk; null while there is none.
    json catalogue() const {
        std::ifstream in(catalogue_file());
        return in ? json::parse(in, nullptr, false) : json();
    }

    // What the page writes before it asks for a download: its playlist
    // records with "status" "invoked".
    void page_invokes(const std::vector<std::string>& playlist_ids) {
        json playlists = json::object();
        for (const auto& id : playlist_ids) {
            playlists[id] = {{"status", "invoked"}, {"name", "Playlist " + id}};
        }
        fs::create_directories(data_dir());
        std::ofstream(catalogue_file()) << json{{"playlists", playlists}}.dump();
    }

    // A list of songs as the page sends it (braces around one json would copy it).
    void download(const std::string& playlist_id, const std::vector<json>& songs) {
        EXPECT_EQ(ok("download_songs",
                     {{"params", {{"playlist", {{"id", playlist_id}}}, {"songs", json(songs)}}}}),
                  nullptr);
    }

    // Waits until the playlist's download has ended, as the page sees it: its
    // entry is "downloaded" or gone. Returns the catalogue then.
    json downloaded_catalogue(const std::string& playlist_id) {
        json seen;
        const bool ended = eventually([&] {
            seen = catalogue();
            if (!seen.is_object() || !seen.contains("playlists")) {
                return false;
            }
            const auto& playlists = seen["playlists"];
            return !playlists.contains(playlist_id) ||
                   playlists[playlist_id].value("status", "") == "downloaded";
        });
        EXPECT_TRUE(ended) << "the download of " << playlist_id << " did not end: " << seen.dump();
        return seen;
    }

    std::string delete_answer(const std::string& playlist_id, const std::vector<json>& songs,
                              bool partial) {
        auto answer = console_->call("delete_songs", {{"params",
                                                       {{"playlist", {{"id", playlist_id}}},
                                                        {"songs", json(songs)},
                                                        {"isPartialDeletion", partial}}}});
        if (!answer) {
            return "no answer";
        }
        return answer->contains("error") ? (*answer)["error"].get<std::string>() : std::string();
    }

    std::string log_text() const {
        std::string text;
        std::error_code ec;
        for (const auto& entry :
             fs::directory_iterator(home_.path() / "state/com.velmoraapp/logs", ec)) {
            text += read_file(entry.path());
        }
        return text;
    }
};

TEST_F(OfflineTest, PlaylistDownloadsStoreExactCopiesAndReuseSongsAlreadyOnDisk) {
    TempDir files;
    make_tone_file(files.path() / "one.mp3", ToneFormat::Mp3, {{440, 1.0}});
    make_tone_file(files.path() / "three.ogg", ToneFormat::Ogg, {{880, 1.0}});
    const std::string one = read_file(files.path() / "one.mp3");
    const std::string three = read_file(files.path() / "three.ogg");
    HttpTestServer server;
    server.serve("/songs/s1", one);
    ServeOptions chunked;
    chunked.chunked = true;
    server.serve("/songs/s3", three, chunked);
    page_invokes({"mix", "again"});

    // The second song has no signed URL: it fails, the others are stored.
    download("mix", {song("s1", server.url("/songs/s1?sig=a"), 1), song("s2", std::nullopt, 1),
                     song("s3", server.url("/songs/s3?sig=a"), 1)});
    json after = downloaded_catalogue("mix");
    EXPECT_EQ(status_of(after, "mix"), "<none>") << "a failed playlist loses its entry";
    EXPECT_EQ(status_of(after, "again"), "invoked") << "other entries stay";
    EXPECT_EQ(after.value("songs", json()), json({{"s1", {"mix"}}, {"s3", {"mix"}}}))
        << after.dump();
    EXPECT_EQ(names_in(songs_dir()), (std::set<std::string>{"s1.vlmr", "s3.vlmr"}));
    EXPECT_EQ(read_file(songs_dir() / "s1.vlmr"), one);
    EXPECT_EQ(read_file(songs_dir() / "s3.vlmr"), three);
    EXPECT_EQ(targets_of(server), (std::vector<std::string>{"/songs/s1?sig=a", "/songs/s3?sig=a"}));
    const std::string log = log_text();
    EXPECT_NE(log.find("Failed to start URL reader: \"No signed URL\""), std::string::npos);
    EXPECT_NE(log.find("Download Failed"), std::string::npos);

    // Every song already on disk: nothing is fetched and the playlist ends
    // "downloaded", keeping the page's own members.
    download("again", {song("s3", server.url("/songs/s3?sig=b"), 1),
                       song("s1", server.url("/songs/s1?sig=b"), 1)});
    after = downloaded_catalogue("again");
    EXPECT_EQ(after.value("/playlists/again"_json_pointer, json()),
              json({{"name", "Playlist again"}, {"status", "downloaded"}}));
    EXPECT_EQ(after.value("songs", json()),
              json({{"s1", {"mix", "again"}}, {"s3", {"mix", "again"}}}));
    EXPECT_EQ(server.requests().size(), 2U) << "songs on disk are not fetched again";
    EXPECT_EQ(console_->finish(), 0);
}

TEST_F(OfflineTest, AConsoleKilledMidSongLeavesNoSongFileAndTheNextStartClearsTheRest) {
    HttpTestServer server;
    // 2 MB at 200 kB/s: still streaming when the console is killed.
    ServeOptions slow;
    slow.throttle_bytes_per_second = 200'000;
    server.serve("/songs/big", pattern_bytes(2'000'000), slow);
    page_invokes({"slow"});
    download("slow", {song("big", server.url("/songs/big?sig=k"), 60)});

    // Part of the body is on disk, under a name of its own.
    const auto partial = [&]() -> std::uintmax_t {
        for (const auto& name : names_in(songs_dir())) {
            std::error_code ec;
            const auto size = fs::file_size(songs_dir() / name, ec);
            if (!ec && name != "big.vlmr") {
                return size;
            }
        }
        return 0;
    };
    ASSERT_TRUE(eventually([&] { return partial() >= 50'000; }))
        << "the song was never being written";
    const int status = console_->kill_now();
    EXPECT_EQ(status, 128 + SIGKILL);

    EXPECT_FALSE(fs::exists(songs_dir() / "big.vlmr"));
    EXPECT_EQ(names_in(songs_dir()).size(), 1U) << "the unfinished download is left behind";
    EXPECT_FALSE(catalogue().value("songs", json::object()).contains("big"))
        << "a song is recorded only once stored";

    // The next start removes it before it serves the first storage command.
    start_console();
    EXPECT_EQ(ok("get_storage_usage"), "0 bytes");
    EXPECT_TRUE(names_in(songs_dir()).empty());
    EXPECT_EQ(console_->finish(), 0);
}

TEST_F(OfflineTest, ADownloadedSongPlaysFromDiskWhenItsAddressNoLongerWorks) {
    TempDir files;
    make_tone_file(files.path() / "tone.mp3", ToneFormat::Mp3, {{660, 8.0}});
    HttpTestServer server;
    server.serve("/songs/tone", read_file(files.path() / "tone.mp3"));
    ServeOptions expired;
    expired.status = 403;
    server.serve("/expired/tone", "", expired);
    std::string unreachable;
    {
        HttpTestServer gone;
        unreachable = gone.url("/songs/tone?sig=old");
    }
    page_invokes({"offline"});
    download("offline", {song("tone", server.url("/songs/tone?sig=fresh"), 8)});
    ASSERT_EQ(status_of(downloaded_catalogue("offline"), "offline"), "downloaded");
    const std::size_t fetched = server.requests().size();

    const std::string stereo = speaker_id("Velmora Stereo");
    ASSERT_FALSE(stereo.empty());
    const json zone = {{"zoneId", "shop"}, {"deviceId", stereo}};
    json init = zone;
    init.update({{"channels", json::array()}, {"isAdvancedMode", false}});
    EXPECT_EQ(ok("init_player", {{"params", init}}), nullptr);

    const struct {
        const char* name;
        std::string url;
    } cases[] = {
        {"expired (403)", server.url("/expired/tone?sig=old")},
        {"unreachable", unreachable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto recorder = test::MonitorRecorder::start("velmora_stereo", 2);
        ASSERT_NE(recorder, nullptr);
        json load = zone;
        load.update({{"songId", "tone"},
                     {"songSignedUrl", c.url},
                     {"songDuration", 8},
                     {"positionMs", 0},
                     {"autoplay", true}});
        std::size_t seen = console_->lines().size();
        EXPECT_EQ(ok("load", {{"params", load}}), nullptr);
        for (const char* name : {"PLAY_REQUEST_ID_CHANGED", "LOADING", "TIME_UPDATE", "PLAYING"}) {
            EXPECT_TRUE(next_event(name, "shop", seen).has_value()) << name;
        }
        // A second of the song heard (past the margins), however slowly the
        // machine runs.
        EXPECT_TRUE(eventually([&] {
            return test::sounding_channels(recorder->samples(), 2, 0, 4800)[0].size() >= 48000;
        })) << "the song did not sound for a second";
        const auto samples = recorder->stop();
        const auto sounding = test::sounding_channels(samples, 2, 0, 4800);
        ASSERT_FALSE(sounding[0].empty()) << "nothing played";
        EXPECT_GT(test::tone_amplitude(sounding[0], 48000, 660), 0.1);
        for (const auto& line : console_->lines()) {
            EXPECT_NE(line.value("event", ""), "LOAD_FAILED") << line.dump();
        }
    }
    EXPECT_EQ(server.requests().size(), fetched) << "the song was not fetched for playing";
    EXPECT_EQ(ok("stop", {{"params", zone}}), nullptr);
    EXPECT_EQ(console_->finish(), 0);
}

// Makes a song file impossible to remove for the console: a read-only songs
// folder, or for root (whom permissions do not stop) the immutable attribute.
class Undeletable {
  public:
    explicit Undeletable(fs::path file) : file_(std::move(file)) {
        if (::geteuid() != 0) {
            fs::permissions(file_.parent_path(), fs::perms::owner_write, fs::perm_options::remove);
            active_ = true;
        } else {
            active_ = run_program({"chattr", "+i", file_.string()}) == 0;
        }
    }
    ~Undeletable() {
        if (::geteuid() != 0) {
            fs::permissions(file_.parent_path(), fs::perms::owner_write, fs::perm_options::add);
        } else if (active_) {
            run_program({"chattr", "-i", file_.string()});
        }
    }
    Undeletable(const Undeletable&) = delete;
    Undeletable& operator=(const Undeletable&) = delete;
    bool active() const { return active_; }

  private:
    fs::path file_;
    bool active_ = false;
};

TEST_F(OfflineTest, StorageCommandsCountDeletePassFailuresBackAndClear) {
    HttpTestServer server;
    const std::string first = pattern_bytes(1000, 1);
    const std::string second = pattern_bytes(2072, 2);
    server.serve("/songs/a", first);
    server.serve("/songs/b", second);
    const json a = song("a", server.url("/songs/a?sig=1"), 0);
    const json b = song("b", server.url("/songs/b?sig=1"), 0);
    page_invokes({"p", "q"});
    download("p", {a, b});
    ASSERT_EQ(status_of(downloaded_catalogue("p"), "p"), "downloaded");
    download("q", {b});
    ASSERT_EQ(status_of(downloaded_catalogue("q"), "q"), "downloaded");
    EXPECT_EQ(ok("get_storage_usage"), "3.00 KB");  // 3072 bytes

    {
        // The catalogue cannot be saved (its file's name is taken by a folder).
        fs::remove(catalogue_file());
        fs::create_directories(catalogue_file() / "taken");
        EXPECT_EQ(delete_answer("p", {a}, true), "Failed to save store.");
        fs::remove_all(catalogue_file());
        EXPECT_TRUE(fs::exists(songs_dir() / "a.vlmr"));
    }
    {
        Undeletable stuck(songs_dir() / "a.vlmr");
        if (!stuck.active()) {
            GTEST_SKIP() << "cannot make a file undeletable here (chattr failed)";
        }
        const std::string answer = delete_answer("p", {a, b}, false);
        EXPECT_TRUE(answer.starts_with("Failed to delete audio file: Os { code: ")) << answer;
        EXPECT_NE(answer.find("kind: PermissionDenied"), std::string::npos) << answer;
    }
    // Both failures left the songs listed and the playlist as it was.
    json after = catalogue();
    EXPECT_EQ(status_of(after, "p"), "downloaded") << after.dump();
    EXPECT_EQ(after.value("songs", json()), json({{"a", {"p"}}, {"b", {"p", "q"}}}))
        << after.dump();

    // Retried, the partial deletion removes the song that only p had.
    EXPECT_EQ(delete_answer("p", {a}, true), "");
    EXPECT_FALSE(fs::exists(songs_dir() / "a.vlmr"));
    after = catalogue();
    EXPECT_EQ(status_of(after, "p"), "downloaded");
    EXPECT_EQ(after.value("songs", json()), json({{"b", {"p", "q"}}}));
    EXPECT_EQ(ok("get_storage_usage"), "2.02 KB");  // 2072 bytes

    // Deleting p keeps the song that q shares.
    EXPECT_EQ(delete_answer("p", {b}, false), "");
    EXPECT_TRUE(fs::exists(songs_dir() / "b.vlmr"));
    after = catalogue();
    EXPECT_EQ(status_of(after, "p"), "<none>");
    EXPECT_EQ(after.value("songs", json()), json({{"b", {"q"}}}));

    EXPECT_EQ(ok("clear_storage"), nullptr);
    // Commands are served in order: once this is answered the clear is done.
    EXPECT_EQ(ok("get_storage_usage"), "0 bytes");
    EXPECT_TRUE(fs::is_directory(songs_dir()));
    EXPECT_TRUE(fs::is_empty(songs_dir()));
    EXPECT_EQ(catalogue(), json::object());
    EXPECT_EQ(console_->finish(), 0);
}

TEST_F(OfflineTest, WithoutADataDirectoryUsageIsEmptyAndTheCatalogueCannotBeOpened) {
    start_console({{"HOME", ""}, {"XDG_DATA_HOME", ""}});
    EXPECT_EQ(ok("get_storage_usage"), "");
    EXPECT_EQ(delete_answer("p", {song("a", std::nullopt, 1)}, false),
              "Could not create or open songs store.");
    EXPECT_EQ(ok("clear_storage"), nullptr);
    EXPECT_EQ(console_->finish(), 0);
}

}  // namespace
}  // namespace velmora::testing
