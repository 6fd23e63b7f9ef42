#include "single_source_sink/controls.hpp"

#include <cmath>
#include <string>

namespace velmora::single_source_sink {

std::chrono::nanoseconds Controls::position() const {
    std::lock_guard lock(position_mutex_);
    return position_;
}

void Controls::set_position(std::chrono::nanoseconds position) {
    std::lock_guard lock(position_mutex_);
    position_ = position;
}

float Controls::volume() const {
    std::lock_guard lock(volume_mutex_);
    return volume_;
}

Status Controls::set_volume(float volume) {
    if (!std::isfinite(volume)) {
        return error("Invalid volume: " + std::to_string(volume));
    }
    std::lock_guard lock(volume_mutex_);
    volume_ = volume;
    return {};
}

void Controls::post_seek(SeekOrder order) {
    std::optional<SeekOrder> older;
    {
        std::lock_guard lock(seek_mutex_);
        older = std::exchange(pending_seek_, std::move(order));
    }
}

std::optional<SeekOrder> Controls::take_seek() {
    std::lock_guard lock(seek_mutex_);
    return std::exchange(pending_seek_, std::nullopt);
}

void Controls::withdraw_seek() {
    std::optional<SeekOrder> dropped;
    std::lock_guard lock(seek_mutex_);
    dropped = std::exchange(pending_seek_, std::nullopt);
}

}  // namespace velmora::single_source_sink
