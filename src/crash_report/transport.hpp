#pragma once
// Sends envelopes to the crash-report endpoint from a thread of its own, so
// that callers (the audio and worker threads among them) never wait on the
// network.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "crash_report/dsn.hpp"

namespace velmora::crash_report {

class Transport {
  public:
    // At most this many envelopes wait; more are dropped until the queue drains.
    static constexpr std::size_t kMaxQueued = 100;

    Transport(Dsn dsn, std::string client_name);
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Never blocks on the network; false when the envelope was dropped.
    bool enqueue(std::string envelope);
    // Waits until every queued envelope has been sent (or failed); false on time-out.
    bool flush(std::chrono::milliseconds timeout);
    // Flushes for at most `timeout`, abandons the rest and stops the thread.
    void close(std::chrono::milliseconds timeout);

  private:
    void run();
    void send(const std::string& envelope);

    const Dsn dsn_;
    const std::string client_name_;
    const std::string url_;

    std::mutex mutex_;  // guards queue_, busy_, stopping_
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::string> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::atomic<bool> abort_{false};  // read by the transfer progress callback
    std::thread thread_;              // joined by close()
};

}  // namespace velmora::crash_report
