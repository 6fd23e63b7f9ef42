#pragma once
// The controls of one source in a sink: written by the zone player, applied by
// the audio thread every control period (5 ms of the source's audio). Every
// value is an atomic: the audio thread never waits for the zone player, and
// the zone player never waits for the audio thread except in a seek, which
// sleeps on a futex word the audio thread rings when the seek has landed.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "audio/source.hpp"
#include "base/result.hpp"
#include "runtime/futex_word.hpp"

namespace velmora::single_source_sink {

// One seek as the audio thread takes it.
struct SeekRequest {
    std::uint32_t generation = 0;
    std::chrono::nanoseconds pos{0};
};

class Controls {
  public:
    // `wake` (any thread but the audio thread) asks the device to render at
    // once, `flush` dropping what it rendered already; none for a device the
    // caller clocks.
    explicit Controls(float volume, std::function<void(bool flush)> wake = {})
        : volume_(volume), wake_(std::move(wake)) {}

    // Zone player side, and the audio thread's control callback.
    std::chrono::nanoseconds position() const {
        return std::chrono::nanoseconds(position_ns_.load(std::memory_order_relaxed));
    }
    void set_position(std::chrono::nanoseconds position) {
        position_ns_.store(position.count(), std::memory_order_relaxed);
    }

    float volume() const { return volume_.load(std::memory_order_relaxed); }
    // A volume that is not a finite number (NaN, ±infinity) is refused: the
    // source keeps its volume and the caller gets an error.
    Status set_volume(float volume);

    bool paused() const { return paused_.load(); }
    // Pausing flushes what the device holds, so the pause is heard at once.
    void set_paused(bool paused);
    bool stopped() const { return stopped_.load(); }
    void stop();

    // Zone player: posts a seek (a newer one replaces an older one not yet
    // answered) and returns its generation.
    std::uint32_t post_seek(std::chrono::nanoseconds pos);
    // Zone player: waits at most `timeout` for the answer to `generation`.
    // Nothing on time-out; an answer without a result when the source went
    // away before it answered.
    std::optional<std::optional<audio::SeekResult>> wait_seek(std::uint32_t generation,
                                                              std::chrono::nanoseconds timeout);
    // Zone player: the seek `generation` is no longer wanted.
    void withdraw_seek(std::uint32_t generation);
    // Audio thread: the seek to start, once per posted seek.
    std::optional<SeekRequest> take_seek();
    // Audio thread: the seek `generation` landed with `result`.
    void answer_seek(std::uint32_t generation, audio::SeekResult result);
    // Any thread: the source went away; whoever waits for a seek stops waiting.
    void abandon_seeks();
    // A seek was posted and not yet answered.
    bool seek_pending() const {
        const std::uint32_t requested = seek_requested_.load(std::memory_order_acquire);
        return seek_answered_.load(std::memory_order_acquire) != requested &&
               seek_withdrawn_.load(std::memory_order_acquire) != requested;
    }

  private:
    void wake(bool flush) const {
        if (wake_) {
            wake_(flush);
        }
    }

    std::atomic<std::int64_t> position_ns_{0};
    std::atomic<float> volume_;
    std::atomic<bool> paused_{true};
    std::atomic<bool> stopped_{false};
    std::function<void(bool)> wake_;

    // Seek hand-over. The zone player writes the target, then bumps
    // `seek_requested_`; the audio thread writes `seek_result_`, then
    // publishes `seek_answered_` and rings `seek_bell_`.
    std::atomic<std::int64_t> seek_target_ns_{0};
    std::atomic<std::uint32_t> seek_requested_{0};
    std::atomic<std::uint32_t> seek_withdrawn_{0};
    std::atomic<std::uint32_t> seek_answered_{0};
    std::atomic<bool> seek_has_result_{false};
    std::uint32_t seek_taken_ = 0;  // audio thread only
    audio::SeekResult seek_result_;
    runtime::FutexWord seek_bell_;
};

}  // namespace velmora::single_source_sink
