/*
 * Holds one frame back from the wrapped source, so that a failed read-ahead marks the current pull
 * as the last. With three frames and pulls of two, the constructor holds frame 1, the first pull
 * gives frames 1 and 2 and holds 3, and the second gives frame 3, finds nothing more and runs the
 * closure.
 */
#include "single_source_sink/done_callback.hpp"

#include <algorithm>

namespace velmora::single_source_sink {

DoneCallback::DoneCallback(std::unique_ptr<audio::Source> inner, std::function<void()> callback)
    : callback_(std::move(callback)),
      inner_(std::move(inner)),
      next_frame_(std::max<std::uint16_t>(inner_->channels(), 1)) {
    has_next_ = inner_->pull(next_frame_.data(), 1) == 1;
    inner_ended_ = !has_next_;
}

std::size_t DoneCallback::pull(float* out, std::size_t frames) {
    if (frames == 0) {
        return 0;
    }
    if (!has_next_) {
        finish();  // a song without a single sample ends at its first pull
        return 0;
    }
    const std::size_t width = next_frame_.size();
    std::copy(next_frame_.begin(), next_frame_.end(), out);
    has_next_ = false;
    std::size_t got = 0;
    if (!inner_ended_) {
        got = inner_->pull(out + width, frames - 1);
        // A short read already means the end, so the read-ahead is tried only after a full one.
        has_next_ = got == frames - 1 && inner_->pull(next_frame_.data(), 1) == 1;
        inner_ended_ = !has_next_;
    }
    if (inner_ended_) {
        finish();
    }
    return 1 + got;
}

void DoneCallback::finish() {
    if (!called_) {
        called_ = true;
        callback_();
    }
}

}  // namespace velmora::single_source_sink
