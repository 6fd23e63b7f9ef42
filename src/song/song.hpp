#pragma once
// One track as the engine sees it: its downloaded file under the songs
// directory, or a progressive download of its signed URL.
//
// Holders share a Song behind an async mutex and call these operations while
// holding it; none of them takes a lock of the Song itself. The download's
// progress, status and cancellation live in a SongDownload (download()) that
// watchers use from any thread without that mutex.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "net/http_client.hpp"
#include "net/progressive_download.hpp"
#include "song/local_file_reader.hpp"
#include "song/song_download.hpp"

namespace velmora::song {

// False for ids that must never become a file name: empty, "." or "..", or
// holding '/', '\\' or NUL.
bool is_safe_song_id(std::string_view id);

// Decoders of formats that need the total length up front (WAV, FLAC) call
// this before opening: a streamed response without Content-Length fails the
// load with a clear text instead of waiting for a length that never comes.
Status require_known_length(const ByteReader& reader, std::string_view format);

class Song {
  public:
    // Never fails: a URL text that does not parse gives a song without URL, a
    // missing duration gives 0.
    static Song create(std::string id, std::optional<std::string> signed_url,
                       std::optional<std::filesystem::path> local_dir,
                       std::optional<Duration> duration, net::SharedHttpClient http_client);

    const std::string& id() const { return id_; }
    const std::optional<std::string>& signed_url() const { return signed_url_; }
    const std::optional<std::filesystem::path>& local_dir() const { return local_dir_; }
    Duration duration() const { return duration_; }
    // Content-Length of the response, or the length of the opened local file.
    std::optional<std::uint64_t> size() const { return size_; }
    const net::SharedHttpClient& http_client() const { return http_client_; }

    // <local_dir>/songs/<id>.vlmr; none without a local directory or for an
    // unsafe id. Does not touch the file system.
    std::optional<std::filesystem::path> local_file_path() const;
    // Something exists at local_file_path (links followed); errors count as no.
    bool is_available_locally() const;
    // Errors: "No local file path", or the system's text.
    Result<std::unique_ptr<LocalFileReader>> open_local_reader();

    Result<Duration> download_progress() const { return download_.progress(); }
    Result<SongDownloadStatus> download_status() const { return download_.status(); }
    void cancel_download() { download_.cancel(); }

    // Opens the progressive download of the signed URL and returns its reader.
    // Blocking: it waits for the response headers (bounded by the client's
    // connect and response time-outs), so call it on a worker thread (from a
    // coroutine: on the blocking pool). Errors: "No signed URL", "Failed to open
    // HTTP stream", or the download layer's set-up error.
    Result<std::unique_ptr<net::StreamReader>> start_url_reader();

    // The shared progress/status/cancel handle, for the download watchdog.
    const SongDownload& download() const { return download_; }

  private:
    Song(std::string id, std::optional<std::string> signed_url,
         std::optional<std::filesystem::path> local_dir, Duration duration,
         net::SharedHttpClient http_client);

    std::string id_;
    std::optional<std::string> signed_url_;
    std::optional<std::filesystem::path> local_dir_;
    Duration duration_;
    std::optional<std::uint64_t> size_;
    net::SharedHttpClient http_client_;
    SongDownload download_;
};

}  // namespace velmora::song
