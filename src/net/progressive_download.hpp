#pragma once
// Progressive download: an HTTP response stored in an unlinked temporary file
// that a reader can read and seek while it grows.
//
//   auto stream = open_stream(client, url);          // blocks until headers
//   auto reader = start_download(std::move(*stream), settings);
//
// Both calls block the calling thread (run them on a worker, never on the
// audio thread or an Asio strand that must stay responsive). The transfer runs
// on a thread of its own for as long as the download lasts; the process
// joins it at its end (runtime::run_owned_thread). A read past the downloaded end blocks until the
// bytes arrive, the download ends, or the download is cancelled (an error).
// Cancelling the token, or dropping the reader (cancel-on-drop), stops the
// transfer and wakes every blocked read at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/byte_reader.hpp"
#include "base/result.hpp"
#include "net/cancellation_token.hpp"
#include "net/http_client.hpp"

namespace velmora::net {

namespace detail {
class Transfer;
}
class StreamReader;

// What the response headers said.
struct StreamInfo {
    long status = 0;
    std::optional<std::uint64_t> content_length;  // absent for chunked responses
    bool accepts_ranges = false;
};

// Where the download stands when it reports progress.
struct DownloadState {
    std::uint64_t position = 0;  // bytes stored so far
    bool complete = false;
};

// Called on the download thread after each stored chunk and once on
// completion. Must not block.
using ProgressCallback = std::function<void(const StreamInfo&, const DownloadState&)>;

struct DownloadSettings {
    // The first read waits until this many bytes are stored or the download
    // has ended, but no longer than `prefetch_timeout`: then it serves what
    // is stored (a slow server must not hold the first read for minutes).
    std::uint64_t prefetch_bytes = std::uint64_t{128} * 1024;
    std::chrono::milliseconds prefetch_timeout{5000};
    // Seeks never queue: a seek beyond the stored part is served by the next
    // read waiting for the download to get there. Kept for callers that size it.
    std::size_t seek_buffer_size = 128;
    // Silence on the connection after which the rest is requested again.
    std::chrono::milliseconds retry_timeout{5000};
    bool cancel_on_drop = true;
    ProgressCallback progress;
};

// An opened response whose body has not been handed to storage yet. Dropping
// it cancels the transfer.
class HttpStream {
  public:
    HttpStream(HttpStream&&) noexcept;
    HttpStream& operator=(HttpStream&&) noexcept;
    ~HttpStream();

    const StreamInfo& info() const { return info_; }
    std::optional<std::uint64_t> content_length() const { return info_.content_length; }

  private:
    friend Result<HttpStream> open_stream(const HttpClient&, const std::string&);
    friend Result<std::unique_ptr<StreamReader>> start_download(HttpStream, DownloadSettings);
    HttpStream(std::shared_ptr<detail::Transfer> transfer, StreamInfo info);

    std::shared_ptr<detail::Transfer> transfer_;
    StreamInfo info_;
};

// A GET of `url` (http and https only), waiting for the response headers: at
// most the client's connect time-out plus its response time-out. A transport
// failure, a silent server or a status other than 2xx is an error whose text
// names the cause (never the URL's query).
Result<HttpStream> open_stream(const HttpClient& client, const std::string& url);

// The blocking reader over a download. Not copyable; one per download.
class StreamReader final : public ByteReader {
  public:
    ~StreamReader() override;
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    Result<std::size_t> read(void* buffer, std::size_t size) override;
    Result<std::uint64_t> seek(std::int64_t offset, int origin) override;
    std::uint64_t tell() const override { return position_; }
    // Content-Length, or the final length once a chunked download completed.
    std::optional<std::uint64_t> size() const override;
    // Until the download has completed.
    bool growing() const override;

    const StreamInfo& info() const { return info_; }
    const CancellationToken& cancellation_token() const { return token_; }
    std::uint64_t downloaded() const;
    bool finished() const;  // completed, failed or cancelled
    // The download failed because its storage was out of space.
    bool storage_full() const;

  private:
    friend Result<std::unique_ptr<StreamReader>> start_download(HttpStream, DownloadSettings);
    StreamReader(std::shared_ptr<detail::Transfer> transfer, StreamInfo info,
                 DownloadSettings settings);

    std::shared_ptr<detail::Transfer> transfer_;
    StreamInfo info_;
    CancellationToken token_;
    std::uint64_t prefetch_;
    std::chrono::milliseconds prefetch_timeout_;
    bool cancel_on_drop_;
    bool prefetched_ = false;
    std::uint64_t position_ = 0;
};

// Hands the body to a new unlinked temporary file in the system's temporary
// directory and returns its reader. Fails when the file cannot be created.
Result<std::unique_ptr<StreamReader>> start_download(HttpStream stream, DownloadSettings settings);

}  // namespace velmora::net
