#pragma once
// A token shared between the owner of a download and the download itself.
// Cancelling it from any thread stops the transfer and wakes every waiter.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora::net {

class CancellationToken {
  public:
    CancellationToken();

    // Idempotent. Runs the registered wake-ups (once, on the first call).
    void cancel() const;
    bool is_cancelled() const;

    // Runs `wake` when the token is cancelled; at once if it already is.
    // `wake` must not call back into this token.
    void on_cancel(std::function<void()> wake) const;

  private:
    struct State {
        std::atomic<bool> cancelled{false};
        std::mutex mutex;  // guards wakes
        std::vector<std::function<void()>> wakes;
    };
    std::shared_ptr<State> state_;
};

}  // namespace velmora::net
