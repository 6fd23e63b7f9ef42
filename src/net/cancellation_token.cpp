/*
 * Copies of a token share one State, so a cancel through one copy is seen by the others. The flag
 * is set and the wake-ups are taken under the same mutex, so a concurrent on_cancel is not lost.
 */
#include "net/cancellation_token.hpp"

namespace velmora::net {

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
    std::vector<std::function<void()>> wakes;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled.exchange(true)) {
            return;
        }
        wakes.swap(state_->wakes);
    }
    for (auto& wake : wakes) {
        wake();
    }
}

bool CancellationToken::is_cancelled() const {
    return state_->cancelled.load();
}

void CancellationToken::on_cancel(std::function<void()> wake) const {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->cancelled.load()) {
            state_->wakes.push_back(std::move(wake));
            return;
        }
    }
    wake();
}

}  // namespace velmora::net
