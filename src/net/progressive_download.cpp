#include "net/progressive_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>

#include <curl/curl.h>

#include "net/module_logger.hpp"
#include "net/url.hpp"

namespace velmora::net {
namespace {

const char* const kLogTarget = "velmora_desktop_lib::net";

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string system_error_text(int code) {
    return std::system_category().message(code);
}

// An unlinked file in the temporary directory: nothing is left behind however
// the process ends.
Result<int> create_unlinked_temp_file() {
    std::error_code ec;
    const auto dir = std::filesystem::temp_directory_path(ec);
    if (ec) {
        return error("Failed to create temporary file: " + ec.message());
    }
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        return fd;
    }
    std::string name = (dir / "velmora-download-XXXXXX").string();
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return error("Failed to create temporary file: " + system_error_text(errno));
    }
    ::unlink(name.c_str());
    return fd;
}

bool write_all(int fd, const char* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        offset += static_cast<std::uint64_t>(written);
    }
    return true;
}

}  // namespace

namespace detail {

// One download: the libcurl transfer on its own thread, the temporary file it
// fills, and the state readers wait on.
class Transfer : public std::enable_shared_from_this<Transfer> {
  public:
    Transfer(HttpClientSettings settings, std::string url)
        : settings_(settings), url_(std::move(url)), multi_(curl_multi_init()) {}

    ~Transfer() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        curl_multi_cleanup(multi_);
    }

    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    const CancellationToken& token() const { return token_; }

    void start() {
        std::weak_ptr<Transfer> weak = weak_from_this();
        token_.on_cancel([weak] {
            if (auto self = weak.lock()) {
                self->wake();
            }
        });
        std::thread([self = shared_from_this()] { self->run(); }).detach();
    }

    // Waits for the final response headers, the end of the transfer, or the
    // deadline. A silent server is cancelled here so that nothing lingers.
    Result<StreamInfo> wait_for_headers(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        const bool settled =
            changed_.wait_until(lock, deadline, [&] { return headers_done_ || ended_; });
        if (!settled) {
            lock.unlock();
            token_.cancel();
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                settings_.connect_timeout + settings_.response_timeout);
            return error("No response from the server within " + std::to_string(waited.count()) +
                         " ms");
        }
        if (!headers_done_) {
            return error(error_);
        }
        return info_;
    }

    Status attach_storage(DownloadSettings& settings) {
        auto fd = create_unlinked_temp_file();
        if (!fd) {
            return error(fd.error());
        }
        std::lock_guard lock(mutex_);
        fd_ = *fd;
        progress_ = std::move(settings.progress);
        retry_timeout_ = settings.retry_timeout;
        storage_ready_ = true;
        changed_.notify_all();
        return {};
    }

    // Reader side, all under the mutex.
    std::mutex& mutex() { return mutex_; }
    std::condition_variable& changed() { return changed_; }
    std::uint64_t stored() const { return stored_; }
    bool ended() const { return ended_; }
    bool complete() const { return complete_; }
    const std::string& failure() const { return error_; }
    int fd() const { return fd_; }

  private:
    void wake() {
        {
            std::lock_guard lock(mutex_);
            changed_.notify_all();
        }
        curl_multi_wakeup(multi_);
    }

    void run() {
        std::uint64_t resume_from = 0;
        int retries_without_progress = 0;
        for (bool first = true;; first = false) {
            const std::uint64_t attempt_start = resume_from;
            const auto [result, detail] = perform(first ? 0 : resume_from);
            if (token_.is_cancelled()) {
                finish(false, "Download cancelled");
                return;
            }
            std::unique_lock lock(mutex_);
            if (!abort_reason_.empty()) {
                lock.unlock();
                finish(false, abort_reason_);
                return;
            }
            const auto length = info_.content_length;
            if (result == CURLE_OK && (!length || stored_ >= *length)) {
                lock.unlock();
                finish(true, {});
                return;
            }
            const std::string cause = result == CURLE_OK ? "the body ended early" : detail;
            if (!headers_done_ && result == CURLE_OPERATION_TIMEDOUT) {
                lock.unlock();
                finish(false, "No response from the server: " + cause);
                return;
            }
            if (!headers_done_ || !length || !info_.accepts_ranges) {
                lock.unlock();
                finish(false, cause);
                return;
            }
            resume_from = stored_;
            lock.unlock();
            retries_without_progress =
                resume_from > attempt_start ? 0 : retries_without_progress + 1;
            if (retries_without_progress > settings_.max_retries_without_progress) {
                finish(false, cause);
                return;
            }
            module_logger(kLogTarget)
                ->debug("Requesting the rest of {} from byte {} ({})", redact_url(url_),
                        resume_from, cause);
        }
    }

    std::pair<CURLcode, std::string> perform(std::uint64_t resume_from) {
        CURL* easy = curl_easy_init();
        char error_buffer[CURL_ERROR_SIZE] = {};
        easy_ = easy;
        resume_from_ = resume_from;
        final_block_ = false;
        std::chrono::milliseconds retry_timeout;
        {
            std::lock_guard lock(mutex_);
            retry_timeout = retry_timeout_;
        }
        configure(easy, error_buffer, resume_from);

        CURLcode result = CURLE_OK;
        curl_multi_add_handle(multi_, easy);
        int running = 1;
        bool silent = false;
        last_activity_ = std::chrono::steady_clock::now();
        while (!token_.is_cancelled()) {
            curl_multi_perform(multi_, &running);
            if (running == 0) {
                break;
            }
            // A connection that brings nothing for the retry time-out is
            // given up; run() asks for the rest again.
            if (std::chrono::steady_clock::now() - last_activity_ > retry_timeout) {
                silent = true;
                break;
            }
            curl_multi_poll(multi_, nullptr, 0, 100, nullptr);
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                result = message->data.result;
            }
        }
        if (silent) {
            result = CURLE_OPERATION_TIMEDOUT;
            std::snprintf(error_buffer, CURL_ERROR_SIZE, "No data from the server for %lld ms",
                          static_cast<long long>(retry_timeout.count()));
        }
        // Removing an unfinished transfer closes its connection at once.
        curl_multi_remove_handle(multi_, easy);
        curl_easy_cleanup(easy);
        easy_ = nullptr;
        std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(result);
        return {result, detail};
    }

    void configure(CURL* easy, char* error_buffer, std::uint64_t resume_from) {
        curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols(url_));
        if (settings_.ca_file) {
            curl_easy_setopt(easy, CURLOPT_CAINFO, settings_.ca_file->c_str());
        }
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(settings_.connect_timeout.count()));
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        if (resume_from > 0) {
            curl_easy_setopt(easy, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(resume_from));
        }
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        transfer->last_activity_ = std::chrono::steady_clock::now();
        const std::size_t bytes = size * count;
        return transfer->header_line(std::string_view(data, bytes)) ? bytes : 0;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        transfer->last_activity_ = std::chrono::steady_clock::now();
        const std::size_t bytes = size * count;
        return transfer->store(data, bytes) ? bytes : 0;
    }

    // Collects one header block; acts on the final one (not 1xx, not a
    // redirect that libcurl follows).
    bool header_line(std::string_view line) {
        if (line.rfind("HTTP/", 0) == 0) {
            block_ = {};
            return true;
        }
        const std::string_view content = trim(line);
        if (!content.empty()) {
            const auto colon = content.find(':');
            if (colon != std::string_view::npos) {
                const std::string name = lower(trim(content.substr(0, colon)));
                const std::string_view value = trim(content.substr(colon + 1));
                if (name == "content-length") {
                    block_.content_length = parse_u64(value);
                } else if (name == "transfer-encoding" &&
                           lower(value).find("chunked") != std::string::npos) {
                    block_.chunked = true;
                } else if (name == "accept-ranges") {
                    block_.accepts_ranges = lower(value) == "bytes";
                } else if (name == "content-range") {
                    block_.content_range = std::string(value);
                } else if (name == "location") {
                    block_.has_location = true;
                }
            }
            return true;
        }
        return end_of_block();
    }

    bool end_of_block() {
        long status = 0;
        // The header callback runs inside the transfer; the code of the block
        // just read is the one libcurl reports now.
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        if (status / 100 == 1 || (status / 100 == 3 && block_.has_location)) {
            return true;
        }
        final_block_ = true;
        if (resume_from_ > 0) {
            return accept_resumed(status);
        }
        if (status / 100 != 2) {
            abort_reason_ = "HTTP status " + std::to_string(status);
            return false;
        }
        std::lock_guard lock(mutex_);
        info_.status = status;
        info_.content_length = block_.chunked ? std::nullopt : block_.content_length;
        info_.accepts_ranges = block_.accepts_ranges;
        headers_done_ = true;
        changed_.notify_all();
        return true;
    }

    bool accept_resumed(long status) {
        const std::string expected = "bytes " + std::to_string(resume_from_) + "-";
        if (status != 206 || block_.content_range.rfind(expected, 0) != 0) {
            abort_reason_ = "The server did not resume the download at byte " +
                            std::to_string(resume_from_) + " (HTTP status " +
                            std::to_string(status) + ")";
            return false;
        }
        return true;
    }

    bool store(const char* data, std::size_t size) {
        if (!final_block_) {
            return true;  // body of a response that libcurl does not hand on
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return storage_ready_ || token_.is_cancelled(); });
        if (token_.is_cancelled()) {
            return false;
        }
        const int fd = fd_;
        const std::uint64_t offset = stored_;
        lock.unlock();
        if (!write_all(fd, data, size, offset)) {
            abort_reason_ = "Failed to write to the temporary file: " + system_error_text(errno);
            return false;
        }
        lock.lock();
        stored_ += size;
        const StreamInfo info = info_;
        const DownloadState state{stored_, false};
        lock.unlock();
        changed_.notify_all();
        report(info, state);
        return true;
    }

    void finish(bool complete, std::string failure) {
        std::unique_lock lock(mutex_);
        ended_ = true;
        complete_ = complete;
        error_ = std::move(failure);
        const StreamInfo info = info_;
        const DownloadState state{stored_, true};
        const bool report_completion = complete && storage_ready_;
        lock.unlock();
        changed_.notify_all();
        if (report_completion) {
            report(info, state);
        }
    }

    void report(const StreamInfo& info, const DownloadState& state) {
        if (!progress_) {
            return;
        }
        try {
            progress_(info, state);
        } catch (const std::exception& e) {
            module_logger(kLogTarget)->error("Progress callback failed: {}", e.what());
        }
    }

    struct HeaderBlock {
        std::optional<std::uint64_t> content_length;
        bool chunked = false;
        bool accepts_ranges = false;
        bool has_location = false;
        std::string content_range;
    };

    const HttpClientSettings settings_;
    const std::string url_;
    CURLM* const multi_;  // lives as long as the transfer so that wake() is always safe
    CancellationToken token_;

    // Download thread only.
    HeaderBlock block_;
    bool final_block_ = false;
    std::uint64_t resume_from_ = 0;
    std::string abort_reason_;
    CURL* easy_ = nullptr;  // the attempt in progress
    std::chrono::steady_clock::time_point last_activity_;

    // Guarded by mutex_.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool headers_done_ = false;
    StreamInfo info_;
    bool storage_ready_ = false;
    int fd_ = -1;
    ProgressCallback progress_;
    std::chrono::milliseconds retry_timeout_{settings_.retry_timeout};
    std::uint64_t stored_ = 0;
    bool ended_ = false;
    bool complete_ = false;
    std::string error_;
};

}  // namespace detail

HttpStream::HttpStream(std::shared_ptr<detail::Transfer> transfer, StreamInfo info)
    : transfer_(std::move(transfer)), info_(std::move(info)) {}

HttpStream::HttpStream(HttpStream&&) noexcept = default;

HttpStream& HttpStream::operator=(HttpStream&& other) noexcept {
    if (this != &other) {
        if (transfer_) {
            transfer_->token().cancel();
        }
        transfer_ = std::move(other.transfer_);
        info_ = std::move(other.info_);
    }
    return *this;
}

HttpStream::~HttpStream() {
    if (transfer_) {
        transfer_->token().cancel();
    }
}

Result<HttpStream> open_stream(const HttpClient& client, const std::string& url) {
    const auto& settings = client.settings();
    auto transfer = std::make_shared<detail::Transfer>(settings, url);
    const auto deadline =
        std::chrono::steady_clock::now() + settings.connect_timeout + settings.response_timeout;
    transfer->start();
    auto info = transfer->wait_for_headers(deadline);
    if (!info) {
        transfer->token().cancel();
        return error(info.error());
    }
    return HttpStream(std::move(transfer), std::move(*info));
}

Result<std::unique_ptr<StreamReader>> start_download(HttpStream stream, DownloadSettings settings) {
    auto transfer = std::move(stream.transfer_);
    if (!transfer) {
        return error("The stream was already handed over");
    }
    if (auto attached = transfer->attach_storage(settings); !attached) {
        transfer->token().cancel();
        return error(attached.error());
    }
    return std::unique_ptr<StreamReader>(
        new StreamReader(std::move(transfer), stream.info_, std::move(settings)));
}

StreamReader::StreamReader(std::shared_ptr<detail::Transfer> transfer, StreamInfo info,
                           DownloadSettings settings)
    : transfer_(std::move(transfer)),
      info_(std::move(info)),
      token_(transfer_->token()),
      prefetch_(settings.prefetch_bytes),
      prefetch_timeout_(settings.prefetch_timeout),
      cancel_on_drop_(settings.cancel_on_drop) {}

StreamReader::~StreamReader() {
    if (cancel_on_drop_) {
        token_.cancel();
    }
}

Result<std::size_t> StreamReader::read(void* buffer, std::size_t size) {
    auto& t = *transfer_;
    std::unique_lock lock(t.mutex());
    if (!prefetched_) {
        t.changed().wait_for(lock, prefetch_timeout_, [&] {
            return token_.is_cancelled() || t.ended() || t.stored() >= prefetch_;
        });
        prefetched_ = true;
    }
    const auto past_known_end = [&] {
        return info_.content_length && position_ >= *info_.content_length;
    };
    t.changed().wait(lock, [&] {
        return token_.is_cancelled() || t.ended() || t.stored() > position_ || past_known_end();
    });
    if (t.stored() > position_ && size > 0) {
        // Bytes already stored stay readable after a cancel; only waiting ends.
        const auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, t.stored() - position_));
        const int fd = t.fd();
        lock.unlock();
        ssize_t got = 0;
        do {
            got = ::pread(fd, buffer, wanted, static_cast<off_t>(position_));
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            return error("Failed to read the downloaded data: " + system_error_text(errno));
        }
        position_ += static_cast<std::uint64_t>(got);
        return static_cast<std::size_t>(got);
    }
    if (size == 0 || past_known_end() || t.complete()) {
        return std::size_t{0};
    }
    if (token_.is_cancelled()) {
        return error("Download cancelled");
    }
    return error("Download failed: " + t.failure());
}

Result<std::uint64_t> StreamReader::seek(std::int64_t offset, int origin) {
    std::int64_t base = 0;
    if (origin == SEEK_CUR) {
        base = static_cast<std::int64_t>(position_);
    } else if (origin == SEEK_END) {
        const auto length = size();
        if (!length) {
            return error("Cannot seek from the end of a stream of unknown length");
        }
        base = static_cast<std::int64_t>(*length);
    } else if (origin != SEEK_SET) {
        return error("Invalid seek origin");
    }
    const std::int64_t target = base + offset;
    if (target < 0) {
        return error("Invalid seek position");
    }
    position_ = static_cast<std::uint64_t>(target);
    return position_;
}

std::optional<std::uint64_t> StreamReader::size() const {
    if (info_.content_length) {
        return info_.content_length;
    }
    std::lock_guard lock(transfer_->mutex());
    if (transfer_->complete()) {
        return transfer_->stored();
    }
    return std::nullopt;
}

bool StreamReader::growing() const {
    std::lock_guard lock(transfer_->mutex());
    return !transfer_->complete();
}

std::uint64_t StreamReader::downloaded() const {
    std::lock_guard lock(transfer_->mutex());
    return transfer_->stored();
}

bool StreamReader::finished() const {
    std::lock_guard lock(transfer_->mutex());
    return transfer_->ended();
}

}  // namespace velmora::net
