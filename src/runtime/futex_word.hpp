#pragma once
// A 32-bit word that one thread bumps to wake threads sleeping on it. Ringing
// is one atomic add and, only when someone sleeps, one futex wake: it never
// blocks, allocates or takes a lock, so the audio thread may ring it. The
// sleeper reads `value()` before it checks for work and sleeps only while
// the word still holds that value, so a ring in between is never lost.

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>

namespace velmora::runtime {

class FutexWord {
  public:
    static_assert(std::atomic<std::uint32_t>::is_always_lock_free &&
                  sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

    std::uint32_t value() const noexcept { return word_.load(std::memory_order_acquire); }

    // Any thread, the audio thread included.
    void ring() noexcept {
        word_.fetch_add(1, std::memory_order_acq_rel);
        if (sleepers_.load(std::memory_order_acquire) > 0) {
            syscall(SYS_futex, raw(), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
        }
    }

    // Sleeps while the word still holds `seen`, at most `timeout` (none:
    // without end). May return early; callers look at their work again.
    void wait(std::uint32_t seen, std::chrono::nanoseconds timeout) noexcept {
        sleepers_.fetch_add(1, std::memory_order_acq_rel);
        if (word_.load(std::memory_order_acquire) == seen) {
            timespec span{};
            span.tv_sec = static_cast<time_t>(timeout.count() / 1'000'000'000);
            span.tv_nsec = static_cast<long>(timeout.count() % 1'000'000'000);
            syscall(SYS_futex, raw(), FUTEX_WAIT_PRIVATE, seen, &span, nullptr, 0);
        }
        sleepers_.fetch_sub(1, std::memory_order_acq_rel);
    }

    void wait(std::uint32_t seen) noexcept {
        sleepers_.fetch_add(1, std::memory_order_acq_rel);
        if (word_.load(std::memory_order_acquire) == seen) {
            syscall(SYS_futex, raw(), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
        }
        sleepers_.fetch_sub(1, std::memory_order_acq_rel);
    }

  private:
    std::uint32_t* raw() noexcept { return reinterpret_cast<std::uint32_t*>(&word_); }

    std::atomic<std::uint32_t> word_{0};
    std::atomic<std::uint32_t> sleepers_{0};
};

}  // namespace velmora::runtime
