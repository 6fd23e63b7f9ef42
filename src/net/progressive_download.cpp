/*
 * Downloads a URL on a background thread while a reader consumes the bytes already stored.
 * open_stream starts the transfer and waits for the response headers; start_download then attaches
 * the file, and until that happens the body callback blocks. The thread stores bytes, resumes a
 * broken connection with a Range request where the server allows it, and records the end in
 * finish(). Reader and thread meet at one mutex and condition variable, and cancelling the token
 * wakes both.
 */
#include "net/progressive_download.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>

#include <curl/curl.h>

#include "http/url.hpp"
#include "logging/logger.hpp"
#include "net/download_file.hpp"
#include "net/response_headers.hpp"
#include "runtime/thread.hpp"

namespace velmora::net {
namespace {

const char* const kLogModule = "net";

}  // namespace

namespace detail {

// One download: the libcurl transfer on its own thread, the temporary file it
// fills, and the state readers wait on.
class Transfer : public std::enable_shared_from_this<Transfer> {
  public:
    Transfer(HttpClientSettings settings, std::string url)
        : settings_(settings), url_(std::move(url)), multi_(curl_multi_init()) {}

    ~Transfer() { curl_multi_cleanup(multi_); }

    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    const CancellationToken& token() const { return token_; }

    // Needs a shared_ptr to exist already, because weak_from_this and shared_from_this depend on
    // it; so it cannot run from the constructor.
    void start() {
        // The token belongs to this object, so a strong pointer in its wake-up would form a cycle
        // that keeps the transfer alive until a cancel.
        std::weak_ptr<Transfer> weak = weak_from_this();
        token_.on_cancel([weak] {
            if (auto self = weak.lock()) {
                self->wake();
            }
        });
        // The thread holds a strong pointer, so the transfer outlives its stream and reader until
        // run() returns.
        runtime::run_owned_thread("song download", [self = shared_from_this()] { self->run(); });
    }

    // Waits for the final response headers, the end of the transfer, or the
    // deadline. A silent server is cancelled here so that nothing lingers.
    Result<StreamInfo> wait_for_headers(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        const bool settled =
            changed_.wait_until(lock, deadline, [&] { return headers_done_ || ended_; });
        if (!settled) {
            // The cancel runs wake() on this thread, and wake() locks the same mutex; holding it
            // here would deadlock.
            lock.unlock();
            token_.cancel();
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                settings_.connect_timeout + settings_.response_timeout);
            return error("No response from the server within " + std::to_string(waited.count()) +
                         " ms");
        }
        // The transfer ended before usable headers came, and finish() stored the reason under this
        // mutex.
        if (!headers_done_) {
            return error(error_);
        }
        return info_;
    }

    // Creates the file before taking the lock, then publishes file, callback and time-out
    // together. storage_ready_ releases a body callback waiting in store().
    Status attach_storage(DownloadSettings& settings) {
        auto file = DownloadFile::create();
        if (!file) {
            return error(file.error());
        }
        std::lock_guard lock(mutex_);
        file_.emplace(std::move(*file));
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
    bool storage_full() const { return storage_full_.load(); }
    // Set once, before storage_ready_; lives as long as the transfer.
    const DownloadFile& file() const { return *file_; }

  private:
    void wake() {
        {
            // The cancelled flag is not set under this mutex. Taking it here means a waiter that
            // has just seen the flag unset is already waiting when the notification comes, so the
            // wake-up is not missed.
            std::lock_guard lock(mutex_);
            changed_.notify_all();
        }
        // Cuts short the curl_multi_poll in perform(), which does not listen to the condition
        // variable.
        curl_multi_wakeup(multi_);
    }

    // Repeats attempts until one outcome calls finish(), then returns. With a length of 10000 and
    // a connection that breaks after 4000 bytes, the next attempt asks for the rest from byte
    // 4000.
    void run() {
        std::uint64_t resume_from = 0;
        int retries_without_progress = 0;
        for (bool first = true;; first = false) {
            const std::uint64_t attempt_start = resume_from;
            const auto [result, detail] = perform(first ? 0 : resume_from);
            // Must come first: a cancelled attempt leaves perform() with CURLE_OK, since no
            // completion message arrived, and would otherwise look like a body that ended.
            if (token_.is_cancelled()) {
                finish(false, "Download cancelled");
                return;
            }
            std::unique_lock lock(mutex_);
            // Set by the callbacks when they refuse a response or cannot write the file. Such a
            // failure ends the download without another request.
            if (!abort_reason_.empty()) {
                lock.unlock();
                finish(false, abort_reason_);
                return;
            }
            const auto length = info_.content_length;
            // Without a known length a clean end from libcurl counts as complete; with one, the
            // stored bytes must reach it as well.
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
            // Resuming needs an accepted first response, a known length and a server that takes
            // ranges; if one is missing, the first break is final.
            if (!headers_done_ || !length || !info_.accepts_ranges) {
                lock.unlock();
                finish(false, cause);
                return;
            }
            resume_from = stored_;
            lock.unlock();
            // Any new byte resets the count. An attempt from byte 4000 that ends at 4000 adds one,
            // while ending at 4001 sets it to zero.
            retries_without_progress =
                resume_from > attempt_start ? 0 : retries_without_progress + 1;
            if (retries_without_progress > settings_.max_retries_without_progress) {
                finish(false, cause);
                return;
            }
            logging::logger(kLogModule)
                ->debug("Requesting the rest of {} from byte {} ({})", http::redact_url(url_),
                        resume_from, cause);
        }
    }

    // Makes one attempt with a fresh easy handle on the shared multi handle, and returns libcurl's
    // result with a readable cause. The easy handle is cleaned up before error_buffer, which it
    // writes to, goes out of scope.
    std::pair<CURLcode, std::string> perform(std::uint64_t resume_from) {
        CURL* easy = curl_easy_init();
        char error_buffer[CURL_ERROR_SIZE] = {};
        easy_ = easy;
        resume_from_ = resume_from;
        final_block_ = false;
        std::chrono::milliseconds retry_timeout;
        {
            // attach_storage may replace the time-out from another thread; a value set during an
            // attempt counts from the next one.
            std::lock_guard lock(mutex_);
            retry_timeout = retry_timeout_;
        }
        configure(easy, error_buffer, resume_from);

        CURLcode result = CURLE_OK;
        curl_multi_add_handle(multi_, easy);
        int running = 1;
        bool silent = false;
        last_activity_ = settings_.clock->now_steady();
        while (!token_.is_cancelled()) {
            curl_multi_perform(multi_, &running);
            if (running == 0) {
                break;
            }
            // A connection that brings nothing for the retry time-out is
            // given up; run() asks for the rest again.
            if (settings_.clock->now_steady() - last_activity_ > retry_timeout) {
                silent = true;
                break;
            }
            // Sleeps at most 100 ms, so the silence check above keeps running even when no socket
            // is active; wake() ends the sleep early.
            curl_multi_poll(multi_, nullptr, 0, 100, nullptr);
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                result = message->data.result;
            }
        }
        // An attempt given up here has no completion message from libcurl, so its result and text
        // are filled in by hand. run() treats them like any other time-out.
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
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, http::redirect_protocols(url_));
        if (settings_.ca_file) {
            curl_easy_setopt(easy, CURLOPT_CAINFO, settings_.ca_file->c_str());
        }
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
        // Keeps libcurl from using signals for its time-outs, which would be unsafe with transfers
        // on several threads.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(settings_.connect_timeout.count()));
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        // At zero no Range header is sent, and header_line() then treats the answer as a first
        // response by the same test.
        if (resume_from > 0) {
            curl_easy_setopt(easy, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(resume_from));
        }
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        transfer->last_activity_ = transfer->settings_.clock->now_steady();
        const std::size_t bytes = size * count;
        // Returning a count other than the one received makes libcurl abort the transfer;
        // abort_reason_ then tells run() why.
        return transfer->header_line(std::string_view(data, bytes)) ? bytes : 0;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        transfer->last_activity_ = transfer->settings_.clock->now_steady();
        const std::size_t bytes = size * count;
        return transfer->store(data, bytes) ? bytes : 0;
    }

    // Acts on the final header block (not 1xx, not a redirect that libcurl
    // follows) once it has ended.
    bool header_line(std::string_view line) {
        if (!ends_header_block(line)) {
            return true;
        }
        const ResponseHeaders headers = read_response_headers(easy_);
        if (headers.is_interim()) {
            return true;
        }
        // From here on store() accepts body bytes; until then it discards those of redirect
        // responses.
        final_block_ = true;
        // A resumed answer is only checked against the requested offset. info_ keeps the values of
        // the first response, which the stream and reader have already copied.
        if (resume_from_ > 0) {
            if (auto refused = resume_refusal(headers, resume_from_)) {
                abort_reason_ = std::move(*refused);
                return false;
            }
            return true;
        }
        // Integer division keeps the class of the status: 206 gives 2 and passes, 404 gives 4 and
        // is refused.
        if (headers.status / 100 != 2) {
            abort_reason_ = "HTTP status " + std::to_string(headers.status);
            return false;
        }
        std::lock_guard lock(mutex_);
        info_.status = headers.status;
        // A chunked body has no length to rely on, so any Content-Length is ignored and completion
        // rests on a clean end.
        info_.content_length = headers.chunked ? std::nullopt : headers.content_length;
        info_.accepts_ranges = headers.accepts_ranges;
        headers_done_ = true;
        changed_.notify_all();
        return true;
    }

    bool store(const char* data, std::size_t size) {
        if (!final_block_) {
            return true;  // body of a response that libcurl does not hand on
        }
        std::unique_lock lock(mutex_);
        // Blocks the download thread, and with it the connection, until start_download attaches
        // the file. A cancel also ends the wait, so an abandoned stream does not hold the thread.
        changed_.wait(lock, [&] { return storage_ready_ || token_.is_cancelled(); });
        if (token_.is_cancelled()) {
            return false;
        }
        // Only this thread changes stored_, so the offset stays right after unlocking, and readers
        // are not held up by the disk write.
        const std::uint64_t offset = stored_;
        lock.unlock();
        if (auto written = file_->write_at({data, size}, offset); !written) {
            abort_reason_ = DownloadFile::write_failure_text(written.error());
            const int code = written.error();
            // No space left, quota used up and file size limit reached are kept apart from other
            // write errors for storage_full().
            storage_full_.store(code == ENOSPC || code == EDQUOT || code == EFBIG);
            return false;
        }
        lock.lock();
        // Raised only after the write succeeded, so a reader never sees a count that covers bytes
        // not yet in the file.
        stored_ += size;
        // Copied under the lock because the callback runs without it; a callback that asks the
        // reader for its state would otherwise deadlock.
        const StreamInfo info = info_;
        const DownloadState state{stored_, false};
        lock.unlock();
        changed_.notify_all();
        report(info, state);
        return true;
    }

    // Records the outcome and wakes every waiter. Only a completed download gets a last report;
    // failures and cancels reach the reader through read().
    void finish(bool complete, std::string failure) {
        std::unique_lock lock(mutex_);
        ended_ = true;
        complete_ = complete;
        error_ = std::move(failure);
        const StreamInfo info = info_;
        const DownloadState state{stored_, true};
        // An empty body can complete before storage is attached, and then progress_ has not been
        // set yet. Read under the lock that publishes both.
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
        // store() is called from inside libcurl, a C library that exceptions must not pass
        // through, so a failing callback is logged and the download goes on.
        try {
            progress_(info, state);
        } catch (const std::exception& e) {
            logging::logger(kLogModule)->error("Progress callback failed: {}", e.what());
        }
    }

    const HttpClientSettings settings_;
    const std::string url_;
    CURLM* const multi_;  // lives as long as the transfer so that wake() is always safe
    CancellationToken token_;

    // Download thread only.
    bool final_block_ = false;
    std::uint64_t resume_from_ = 0;
    std::string abort_reason_;
    CURL* easy_ = nullptr;  // the attempt in progress
    // Atomic because readers query it without taking the mutex.
    std::atomic<bool> storage_full_{false};
    // Time of the latest header or body data, on the settings' clock; perform() measures silence
    // from it.
    std::chrono::steady_clock::time_point last_activity_;

    // Guarded by mutex_.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool headers_done_ = false;
    StreamInfo info_;
    bool storage_ready_ = false;
    std::optional<DownloadFile> file_;
    ProgressCallback progress_;
    // The client's value until attach_storage puts the download's own in its place.
    std::chrono::milliseconds retry_timeout_{settings_.retry_timeout};
    std::uint64_t stored_ = 0;
    bool ended_ = false;
    bool complete_ = false;
    std::string error_;
};

}  // namespace detail

HttpStream::HttpStream(std::shared_ptr<detail::Transfer> transfer, StreamInfo info)
    : transfer_(std::move(transfer)), info_(std::move(info)) {}

// Leaves the source without a transfer, so its destructor cancels nothing.
HttpStream::HttpStream(HttpStream&&) noexcept = default;

// Cancels the download held so far before taking over the other; otherwise its thread could wait
// for storage that no one attaches.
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
    // One deadline covers both phases: with the default 5000 ms each, the headers must arrive
    // within 10 s.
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
    // Taking the transfer out keeps the stream's destructor from cancelling it on return. A stream
    // that was already moved from is recognised by the null pointer.
    auto transfer = std::move(stream.transfer_);
    if (!transfer) {
        return error("The stream was already handed over");
    }
    // Also moves settings.progress into the transfer, so the reader's constructor uses only the
    // remaining settings. On failure the cancel is needed here, since the stream no longer does
    // it.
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

// Waits until a byte at the current position is stored or none will come, then reads from the file
// without the lock. Returns 0 at the end of the data and an error when the transfer stopped short
// of the position.
Result<std::size_t> StreamReader::read(void* buffer, std::size_t size) {
    auto& t = *transfer_;
    std::unique_lock lock(t.mutex());
    // Only the first read waits for the prefetch. The flag is set even after a time-out, so later
    // reads wait only for their own bytes.
    if (!prefetched_) {
        t.changed().wait_for(lock, prefetch_timeout_, [&] {
            return token_.is_cancelled() || t.ended() || t.stored() >= prefetch_;
        });
        prefetched_ = true;
    }
    const auto past_known_end = [&] {
        return info_.content_length && position_ >= *info_.content_length;
    };
    // The known end is part of the condition so that a read after seeking to or past it returns at
    // once, even while the download is still running.
    t.changed().wait(lock, [&] {
        return token_.is_cancelled() || t.ended() || t.stored() > position_ || past_known_end();
    });
    if (t.stored() > position_ && size > 0) {
        // Bytes already stored stay readable after a cancel; only waiting ends.
        const auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, t.stored() - position_));
        const DownloadFile& file = t.file();
        // Stored bytes are not rewritten and the count only grows, so the range stays valid
        // without the lock.
        lock.unlock();
        auto got = file.read_at(buffer, wanted, position_);
        if (!got) {
            return error(got.error());
        }
        position_ += *got;
        return *got;
    }
    // Tested before the cancel, so reading at the end gives 0 rather than an error after the token
    // was cancelled.
    if (size == 0 || past_known_end() || t.complete()) {
        return std::size_t{0};
    }
    if (token_.is_cancelled()) {
        return error("Download cancelled");
    }
    return error("Download failed: " + t.failure());
}

// Only moves the position; no request is made and nothing is checked against the bytes stored.
// With a length of 10000, SEEK_END and -100 give 9900. A target beyond the end is accepted, and a
// following read returns 0 if the length is known.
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
    // The server's length wins; without it the size is known only once the download completed, as
    // the number of stored bytes.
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
    // Stays true after a failed or cancelled transfer, because only completion clears it;
    // finished() turns true for every kind of end.
    return !transfer_->complete();
}

std::uint64_t StreamReader::downloaded() const {
    std::lock_guard lock(transfer_->mutex());
    return transfer_->stored();
}

bool StreamReader::storage_full() const {
    return transfer_->storage_full();
}

bool StreamReader::finished() const {
    std::lock_guard lock(transfer_->mutex());
    return transfer_->ended();
}

}  // namespace velmora::net
