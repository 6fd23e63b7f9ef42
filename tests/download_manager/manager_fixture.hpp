/*
 * Gives download tests a fixture that builds one manager on first use and lets them look at its
 * effects from several sides: songs directory, catalogue, server requests and log. The manager and
 * the catalogue helpers share one store collection, while a separate helper reads the catalogue
 * file itself. Anything that must exist before the manager starts has to be put in place before
 * the first call that creates it. Teardown waits for running downloads before the log capture is
 * detached.
 */
#pragma once
// A download manager over temporary directories, a real catalogue store and
// the HTTP test server, with the module's log lines captured.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "download_manager/download_manager.hpp"
#include "download_manager/playlist_download.hpp"
#include "download_manager/storage.hpp"
#include "logging/logger.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"
#include "support/tone_file.hpp"

namespace velmora::download_manager::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using store::Json;

// Every line of the shared log outputs, with the time it was written.
class LogCapture : public spdlog::sinks::base_sink<std::mutex> {
  public:
    struct Line {
        std::chrono::steady_clock::time_point at;
        std::string text;
    };

    // Returns a copy taken under the sink's mutex, so callers can search it while download threads
    // go on logging. The other queries go through here and must not hold the mutex themselves, as
    // it is not recursive.
    std::vector<Line> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::string text() {
        std::string all;
        for (const auto& line : lines()) {
            all += line.text + "\n";
        }
        return all;
    }
    bool has(const std::string& part) { return text().find(part) != std::string::npos; }
    std::size_t count(const std::string& part) {
        std::size_t n = 0;
        for (const auto& line : lines()) {
            n += line.text.find(part) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    std::optional<std::chrono::steady_clock::time_point> first(const std::string& part) {
        for (const auto& line : lines()) {
            if (line.text.find(part) != std::string::npos) {
                return line.at;
            }
        }
        return std::nullopt;
    }

  protected:
    // The base class calls this with mutex_ already held, so locking here would deadlock. The text
    // is the logger name in brackets and the raw message, without level or time.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines_.push_back({std::chrono::steady_clock::now(),
                          "[" + std::string(msg.logger_name.data(), msg.logger_name.size()) + "] " +
                              std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

  private:
    std::vector<Line> lines_;
};

class ManagerTest : public ::testing::Test {
  protected:
    ManagerTest() {
        logging::logger(kLogModule);  // the module's lines go to the shared outputs
        logging::shared_sinks()->add_sink(log_);
    }
    // Waits first, so that downloads still running can log and use the server and directories
    // before these go away.
    ~ManagerTest() override {
        if (manager_) {
            EXPECT_TRUE(manager_->wait_for_downloads(20s));
        }
        logging::shared_sinks()->remove_sink(log_);
    }

    // The flag counts only on the call that creates the manager; later calls return the existing
    // one whatever they pass.
    DownloadManager& manager(bool with_local_dir = true) {
        if (!manager_) {
            DownloadManagerOptions options;
            if (with_local_dir) {
                options.local_dir = local_;
            }
            options.catalogue_store = catalogue_store_in(stores_);
            manager_ = DownloadManager::create(std::move(options));
        }
        return *manager_;
    }

    // Serves `body` at /<id> and answers the song record with a signed URL.
    params::SongData serve(const std::string& id, const std::string& body,
                           testing::ServeOptions options = {},
                           std::optional<std::uint64_t> duration = 10) {
        // The query carries the word "secret" so that a test can search the log for a leaked
        // signature.
        server_.serve("/" + id, body, options);
        return {id, server_.url("/" + id + "?Signature=secret&Expires=1"), duration};
    }

    // True means that the downloads ended in time, not that they succeeded: a playlist with a
    // failed song also gives true.
    bool download(const std::string& playlist, std::vector<params::SongData> songs,
                  std::chrono::milliseconds timeout = velmora::test::kEventDeadline) {
        manager().download_songs(std::move(songs), playlist);
        return manager().wait_for_downloads(timeout);
    }

    // Reads through the store collection the manager uses. A missing key and an empty object look
    // the same here.
    Json catalogue(const char* key) {
        auto store = stores_->open(kCatalogueFileName);
        return (*store)->get(key).value_or(Json::object());
    }
    // Null if the file cannot be opened, which tells a missing catalogue from an emptied one.
    Json catalogue_on_disk() {
        std::ifstream in(data_ / kCatalogueFileName);
        return in ? Json::parse(in) : Json();
    }
    void seed(const char* key, Json value) {
        (*stores_->open(kCatalogueFileName))->set(key, std::move(value));
    }
    fs::path song_path(const std::string& id) const { return songs_ / (id + ".vlmr"); }
    void put_song(const std::string& id, const std::string& body) {
        fs::create_directories(songs_);
        std::ofstream(song_path(id), std::ios::binary) << body;
    }
    // Names in the songs directory, sorted.
    std::vector<std::string> songs_dir_entries() const {
        std::vector<std::string> names;
        // With the error code a missing directory gives an empty list instead of an exception.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(songs_, ec)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::size_t requests_for(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& request : server_.requests()) {
            // Matches by prefix, so "/c" counts "/c?Signature=..." but would also count "/cd". Ids
            // within a test should not begin with one another.
            n += request.target.rfind(path, 0) == 0 ? 1 : 0;
        }
        return n;
    }

    testing::TempDir dir_;
    const fs::path local_ = dir_.path() / "local";
    const fs::path songs_ = local_ / "songs";
    const fs::path data_ = dir_.path() / "data";
    std::shared_ptr<store::StoreCollection> stores_ =
        std::make_shared<store::StoreCollection>(data_);
    std::shared_ptr<LogCapture> log_ = std::make_shared<LogCapture>();
    testing::HttpTestServer server_;
    // Declared last and so destroyed first, while the server, stores and temporary directory still
    // exist.
    std::shared_ptr<DownloadManager> manager_;
};

}  // namespace velmora::download_manager::test
