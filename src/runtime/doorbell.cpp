#include "runtime/doorbell.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace velmora::runtime {

Doorbell::Signal::~Signal() {
    if (fd >= 0) {
        ::close(fd);
    }
}

void Doorbell::Signal::write() noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
}

void Doorbell::Signal::drain() noexcept {
    std::uint64_t count = 0;
    [[maybe_unused]] auto got = ::read(fd, &count, sizeof count);
}

Doorbell::Doorbell() : signal_(std::make_shared<Signal>()) {}

void Doorbell::arm() {
    if (signal_->fd < 0) {
        signal_->fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (signal_->fd < 0) {
            throw std::system_error(errno, std::generic_category(), "eventfd");
        }
    }
    signal_->armed.store(true, std::memory_order_seq_cst);
}

void Doorbell::ring() noexcept {
    if (signal_->armed.exchange(false, std::memory_order_acq_rel)) {
        signal_->write();
    }
}

namespace {

// Lends the eventfd to a descriptor object for one wait without giving it
// ownership: the descriptor is bound to the caller's executor, which may be a
// different one next time, and must not outlive that executor's context.
struct LentDescriptor {
    LentDescriptor(const asio::any_io_executor& executor, int fd) : descriptor(executor, fd) {}
    ~LentDescriptor() { descriptor.release(); }
    asio::posix::stream_descriptor descriptor;
};

}  // namespace

asio::awaitable<void> Doorbell::wait() {
    auto executor = co_await asio::this_coro::executor;
    LentDescriptor lent(executor, signal_->fd);
    // A read, not a wait: Asio tries a read at once before waiting for the
    // next edge, so a ring that lands before the reactor knows the descriptor
    // is still seen. Reading also resets the eventfd.
    std::uint64_t count = 0;
    co_await lent.descriptor.async_read_some(asio::buffer(&count, sizeof count),
                                             asio::use_awaitable);
}

asio::awaitable<void> Doorbell::wait_until(std::chrono::steady_clock::time_point deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    // The timer rings the bell itself; it holds the signal, not the bell, so
    // a late expiry after this wait ended only causes one spurious wake.
    timer.async_wait([signal = signal_](std::error_code ec) {
        if (!ec) {
            signal->write();
        }
    });
    co_await wait();
}

bool Doorbell::wait_for(std::chrono::nanoseconds timeout) {
    const bool forever = timeout >= kForever;
    const auto deadline = forever ? std::chrono::steady_clock::time_point::max()
                                  : std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int wait_ms = -1;
        if (!forever) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            wait_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
        }
        pollfd p{signal_->fd, POLLIN, 0};
        const int n = ::poll(&p, 1, wait_ms);
        if (n > 0) {
            signal_->drain();
            return true;
        }
        if (n == 0 || errno != EINTR) {
            return false;
        }
    }
}

}  // namespace velmora::runtime
