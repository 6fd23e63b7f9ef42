/*
 * Gives one track's bytes from one of two sources: the file named by local_dir_ and id_, or an
 * HTTP stream of signed_url_ that feeds a progressive download. Either opener returns a reader and
 * records the length in size_ once it is known. Neither falls back to the other, so the caller
 * chooses. The URL route swaps in a new status cell before the download starts and stores its
 * token afterwards.
 */
#include "song/song.hpp"

#include <system_error>

#include "http/url.hpp"
#include "logging/logger.hpp"

namespace velmora::song {
namespace {

constexpr std::size_t kSeekBufferSize = 128;

}  // namespace

bool is_safe_song_id(std::string_view id) {
    // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
    // would end before it.
    return !id.empty() && id != "." && id != ".." &&
           id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Status require_known_length(const ByteReader& reader, std::string_view format) {
    if (reader.size()) {
        return {};
    }
    return error("Cannot play a " + std::string(format) +
                 " stream whose length the server did not announce (no Content-Length)");
}

// download_ is built from id_, not from the moved-from parameter, which relies on id_ being
// declared before it in the class.
Song::Song(std::string id, std::optional<std::string> signed_url,
           std::optional<std::filesystem::path> local_dir, Duration duration,
           net::SharedHttpClient http_client)
    : id_(std::move(id)),
      signed_url_(std::move(signed_url)),
      local_dir_(std::move(local_dir)),
      duration_(duration),
      http_client_(std::move(http_client)),
      download_(id_) {}

Song Song::create(std::string id, std::optional<std::string> signed_url,
                  std::optional<std::filesystem::path> local_dir, std::optional<Duration> duration,
                  net::SharedHttpClient http_client) {
    if (signed_url && !http::is_valid_url(*signed_url)) {
        signed_url.reset();
    }
    return Song(std::move(id), std::move(signed_url), std::move(local_dir),
                duration.value_or(Duration{0}), std::move(http_client));
}

std::optional<std::filesystem::path> Song::local_file_path() const {
    // The id comes from the page: one that could leave the songs directory,
    // or name it, never becomes a path.
    if (!local_dir_ || !is_safe_song_id(id_)) {
        return std::nullopt;
    }
    return *local_dir_ / "songs" / (id_ + ".vlmr");
}

bool Song::is_available_locally() const {
    const auto path = local_file_path();
    if (!path) {
        return false;
    }
    // With an error code, exists() reports a failure such as a denied directory through ec instead
    // of throwing.
    std::error_code ec;
    return std::filesystem::exists(*path, ec) && !ec;
}

Result<std::unique_ptr<LocalFileReader>> Song::open_local_reader() {
    const auto path = local_file_path();
    if (!path) {
        return error("No local file path");
    }
    auto reader = LocalFileReader::open(*path);
    if (!reader) {
        return error(reader.error());
    }
    size_ = (*reader)->size();
    return reader;
}

Result<std::unique_ptr<net::StreamReader>> Song::start_url_reader() {
    if (!signed_url_) {
        return error("No signed URL");
    }
    // Log lines get this redacted text; the full URL goes to open_stream alone.
    const std::string shown_url = http::redact_url(*signed_url_);
    if (!http_client_) {
        logging::logger("song")->error("Failed to open HTTP stream for song {} using url {}: {}",
                                       id_, shown_url, "no HTTP client");
        return error("Failed to open HTTP stream");
    }
    auto stream = net::open_stream(*http_client_, *signed_url_);
    if (!stream) {
        logging::logger("song")->error("Failed to open HTTP stream for song {} using url {}: {}",
                                       id_, shown_url, stream.error());
        return error("Failed to open HTTP stream");
    }
    logging::logger("song")->debug("Opened HTTP stream for song {} using url {}", id_, shown_url);

    const auto content_length = stream->content_length();
    // Without an announced length size_ keeps its earlier value, for instance that of a local file
    // opened before.
    if (content_length) {
        size_ = content_length;
    }
    net::DownloadSettings settings;
    settings.prefetch_bytes = prefetch_bytes(content_length, duration_);
    settings.seek_buffer_size = kSeekBufferSize;
    settings.retry_timeout = http_client_->settings().retry_timeout;
    settings.cancel_on_drop = true;
    // begin() has to run before start_download: the callback it returns is part of the settings,
    // and it writes to the status cell that begin() has just put in place.
    settings.progress = download_.begin(duration_);

    auto reader = net::start_download(std::move(*stream), std::move(settings));
    if (!reader) {
        return error(reader.error());
    }
    // The token comes from the running reader, so it can be stored only now; with no earlier
    // token, a cancel() before this point finds nothing to cancel.
    download_.keep_token((*reader)->cancellation_token());
    return reader;
}

}  // namespace velmora::song
