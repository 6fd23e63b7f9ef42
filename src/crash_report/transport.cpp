/*
 * Hands finished envelopes from any thread to a single sender thread, which posts them one by one
 * with libcurl. Callers touch just the bounded queue under the mutex; the sender takes the front
 * envelope, releases the mutex for the transfer and marks itself busy meanwhile. Flushing waits
 * for an empty queue and an idle sender. Closing flushes first, then sets the stop and abort
 * flags, and joins the thread.
 */
#include "crash_report/transport.hpp"

#include <curl/curl.h>
#include <pthread.h>

#include <memory>
#include <utility>

#include "http/curl_global.hpp"

namespace velmora::crash_report {
namespace {

size_t discard_body(char*, size_t size, size_t count, void*) {
    return size * count;
}

// A non-zero result makes libcurl abandon the transfer, so close() need not wait out the full
// transfer time-out.
int abort_when_asked(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

}  // namespace

// The thread starts in the constructor body, once all members it uses are initialised.
Transport::Transport(Dsn dsn, std::string client_name)
    : dsn_(std::move(dsn)), client_name_(std::move(client_name)), url_(dsn_.envelope_url()) {
    (void)http::global_init();
    // The sender sits below the runtime, whose failing threads report through
    // it, so it cannot use runtime::run_thread; it still names its thread.
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "crash-report");
        run();
    });
}

Transport::~Transport() {
    // With a zero time-out nothing is waited for: queued envelopes are discarded and a running
    // transfer is aborted. After an earlier close() this does nothing.
    close(std::chrono::milliseconds(0));
}

bool Transport::enqueue(std::string envelope) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || queue_.size() >= kMaxQueued) {
            return false;
        }
        queue_.push_back(std::move(envelope));
    }
    wake_.notify_one();
    return true;
}

bool Transport::flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough, because the sender removes an envelope before sending it;
    // busy_ covers that one.
    return idle_.wait_for(lock, timeout, [this] { return queue_.empty() && !busy_; });
}

void Transport::close(std::chrono::milliseconds timeout) {
    if (!thread_.joinable()) {
        return;
    }
    flush(timeout);
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that the sender cannot miss it between testing its wait condition
        // and going to sleep.
        stopping_ = true;
        queue_.clear();
    }
    abort_ = true;
    wake_.notify_all();
    thread_.join();
}

void Transport::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) {
            break;
        }
        std::string envelope = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        // The transfer runs unlocked, so enqueue() does not wait behind the network. busy_ was set
        // before unlocking, which leaves no moment when a pending envelope looks finished to
        // flush().
        lock.unlock();
        send(envelope);
        lock.lock();
        busy_ = false;
        idle_.notify_all();
    }
    busy_ = false;
    idle_.notify_all();
}

// One POST; a failed send is dropped: the reports are best effort and the
// client must not log (its own log lines would come back to it).
void Transport::send(const std::string& envelope) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        return;
    }
    const std::string auth = "X-Sentry-Auth: " + dsn_.auth_header(client_name_);
    curl_slist* raw_headers = nullptr;
    raw_headers = curl_slist_append(raw_headers, "Content-Type: application/x-sentry-envelope");
    raw_headers = curl_slist_append(raw_headers, auth.c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(raw_headers,
                                                                        &curl_slist_free_all);

    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying the data; the envelope outlives the transfer
    // because run() holds it until send() returns.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, envelope.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
    curl_easy_setopt(handle, CURLOPT_USERAGENT, client_name_.c_str());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 5L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 30L);
    // Keeps libcurl from using signals for time-outs, which is unsuitable in a process with many
    // threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard_body);
    // The progress callback is off by default, and without it abort_ would have no effect on a
    // running transfer.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &abort_when_asked);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &abort_);
    curl_easy_perform(handle);
}

}  // namespace velmora::crash_report
