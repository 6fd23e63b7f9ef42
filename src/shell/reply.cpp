/*
 * Passes on at most one answer per call by moving the callback out under the lock and running it
 * after unlocking.
 */
#include "shell/reply.hpp"

namespace velmora::shell {

Reply::Reply(Deliver deliver) : state_(std::make_shared<State>()) {
    state_->deliver = std::move(deliver);
}

void Reply::answer(Answer answer) const {
    Deliver deliver;
    {
        std::lock_guard lock(state_->mutex);
        deliver = std::move(state_->deliver);
        // A moved-from std::function has no specified state; clearing it lets later answers and
        // ~State see it as used.
        state_->deliver = nullptr;
    }
    if (deliver) {
        deliver(std::move(answer));
    }
}

Reply::State::~State() {
    if (deliver) {
        deliver(error("the command ended without an answer"));
    }
}

}  // namespace velmora::shell
