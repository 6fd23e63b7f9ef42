#pragma once
// The controls of one source in a sink: written by the zone player, applied by
// the audio thread every control period (5 ms of the source's audio). Each
// mutex is held only while one value is copied; flags are atomics written by
// exchange.

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>

#include "audio/source.hpp"
#include "runtime/result.hpp"

namespace velmora::single_source_sink {

// One seek request: the target and the reply for the one caller waiting on
// it. Dropping the order without an answer breaks the reply, which the caller
// sees as "no answer".
struct SeekOrder {
    std::chrono::nanoseconds pos{0};
    std::promise<audio::SeekResult> feedback;
};

class Controls {
  public:
    explicit Controls(float volume) : volume_(volume) {}

    // Zone player side, and the audio thread's control callback.
    std::chrono::nanoseconds position() const;
    void set_position(std::chrono::nanoseconds position);

    float volume() const;
    // A volume that is not a finite number (NaN, ±infinity) is refused: the
    // source keeps its volume and the caller gets an error.
    Status set_volume(float volume);

    bool paused() const { return paused_.load(); }
    void set_paused(bool paused) { paused_.exchange(paused); }
    bool stopped() const { return stopped_.load(); }
    void stop() { stopped_.exchange(true); }

    // Posts a seek, dropping (and so answering "no answer" to) an older one
    // still waiting.
    void post_seek(SeekOrder order);
    // Audio thread: takes the waiting order out.
    std::optional<SeekOrder> take_seek();
    // Drops whatever order waits, if any.
    void withdraw_seek();

  private:
    mutable std::mutex position_mutex_;
    std::chrono::nanoseconds position_{0};
    mutable std::mutex volume_mutex_;
    float volume_;
    std::mutex seek_mutex_;
    std::optional<SeekOrder> pending_seek_;
    std::atomic<bool> paused_{true};
    std::atomic<bool> stopped_{false};
};

}  // namespace velmora::single_source_sink
