/*
 * Passes volume, pause, stop and seeks between threads through atomics, with a numbered generation
 * tying each seek to its answer. `post_seek` stores the target and raises the generation,
 * `take_seek` picks up the newest one, and `answer_seek` or `abandon_seeks` publishes that
 * generation and rings the bell that `wait_seek` sleeps on. Data is written before the counter
 * that announces it, so a reader loads the counter first.
 */
#include "single_source_sink/controls.hpp"

#include <cmath>
#include <string>

namespace velmora::single_source_sink {

Status Controls::set_volume(float volume) {
    if (!std::isfinite(volume)) {
        return error("Invalid volume: " + std::to_string(volume));
    }
    volume_.store(volume, std::memory_order_relaxed);
    return {};
}

// Wakes even when the state is unchanged. Resuming passes false, so audio already rendered is
// kept.
void Controls::set_paused(bool paused) {
    paused_.exchange(paused);
    wake(paused);
}

void Controls::stop() {
    if (!stopped_.exchange(true)) {
        wake(true);
    }
}

std::uint32_t Controls::post_seek(std::chrono::nanoseconds pos) {
    seek_target_ns_.store(pos.count(), std::memory_order_relaxed);
    const std::uint32_t generation = seek_requested_.fetch_add(1, std::memory_order_acq_rel) + 1;
    wake(true);
    return generation;
}

std::optional<std::optional<audio::SeekResult>> Controls::wait_seek(
    std::uint32_t generation, std::chrono::nanoseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Read before the answer is checked: a ring between that check and the wait makes `seen`
        // out of date, so it isn't slept through.
        const std::uint32_t seen = seek_bell_.value();
        if (seek_answered_.load(std::memory_order_acquire) == generation) {
            if (!seek_has_result_.load(std::memory_order_acquire)) {
                return std::optional<audio::SeekResult>();
            }
            return std::optional<audio::SeekResult>(std::move(seek_result_));
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return std::nullopt;
        }
        // Sleeps only for what is left: woken after 4 s of a 10 s time-out, it waits 6 s more.
        seek_bell_.wait(seen, deadline - now);
    }
}

void Controls::withdraw_seek(std::uint32_t generation) {
    seek_withdrawn_.store(generation, std::memory_order_release);
}

std::optional<SeekRequest> Controls::take_seek() {
    const std::uint32_t requested = seek_requested_.load(std::memory_order_acquire);
    // Two posts before a take move the generation from 0 to 2; only 2 is returned, and generation
    // 1 is skipped.
    if (requested == seek_taken_ || requested == seek_withdrawn_.load(std::memory_order_acquire)) {
        return std::nullopt;
    }
    seek_taken_ = requested;
    return SeekRequest{requested,
                       std::chrono::nanoseconds(seek_target_ns_.load(std::memory_order_relaxed))};
}

void Controls::answer_seek(std::uint32_t generation, audio::SeekResult result) {
    if (generation != seek_requested_.load(std::memory_order_acquire)) {
        return;  // a newer seek replaced it; nobody waits for this answer
    }
    seek_result_ = std::move(result);
    seek_has_result_.store(true, std::memory_order_release);
    seek_answered_.store(generation, std::memory_order_release);
    seek_bell_.ring();
}

void Controls::abandon_seeks() {
    seek_has_result_.store(false, std::memory_order_release);
    seek_answered_.store(seek_requested_.load(std::memory_order_acquire),
                         std::memory_order_release);
    seek_bell_.ring();
}

}  // namespace velmora::single_source_sink
