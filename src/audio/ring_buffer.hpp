#pragma once
// A single-producer, single-consumer ring of float samples. The decoder thread
// writes, the audio thread reads; neither ever waits or takes a lock.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace velmora::audio {

class RingBuffer {
  public:
    explicit RingBuffer(std::size_t capacity)
        : data_(std::make_unique<float[]>(std::max<std::size_t>(capacity, 1))),
          capacity_(std::max<std::size_t>(capacity, 1)) {}
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    std::size_t capacity() const { return capacity_; }

    // Either side: samples waiting to be read.
    std::size_t readable() const {
        return static_cast<std::size_t>(written_.load(std::memory_order_acquire) -
                                        read_.load(std::memory_order_acquire));
    }

    // Producer: room left.
    std::size_t writable() const { return capacity_ - readable(); }

    // Producer: copies as many of `count` samples as fit; returns that number.
    std::size_t write(const float* samples, std::size_t count) {
        const std::uint64_t head = written_.load(std::memory_order_relaxed);
        const std::uint64_t tail = read_.load(std::memory_order_acquire);
        const std::size_t n = std::min(count, capacity_ - static_cast<std::size_t>(head - tail));
        copy_in(static_cast<std::size_t>(head % capacity_), samples, n);
        written_.store(head + n, std::memory_order_release);
        return n;
    }

    // Consumer: copies up to `count` samples out; returns that number.
    std::size_t read(float* out, std::size_t count) {
        const std::uint64_t tail = read_.load(std::memory_order_relaxed);
        const std::uint64_t head = written_.load(std::memory_order_acquire);
        const std::size_t n = std::min(count, static_cast<std::size_t>(head - tail));
        copy_out(static_cast<std::size_t>(tail % capacity_), out, n);
        read_.store(tail + n, std::memory_order_release);
        return n;
    }

    // Producer, only while the consumer is known not to read (it has handed
    // the producer a seek and reads again only once the producer publishes
    // the seek's end): forgets every sample written so far.
    void discard_from_producer() {
        read_.store(written_.load(std::memory_order_relaxed), std::memory_order_release);
    }

  private:
    void copy_in(std::size_t at, const float* src, std::size_t n) {
        const std::size_t first = std::min(n, capacity_ - at);
        std::memcpy(data_.get() + at, src, first * sizeof(float));
        std::memcpy(data_.get(), src + first, (n - first) * sizeof(float));
    }
    void copy_out(std::size_t at, float* dst, std::size_t n) const {
        const std::size_t first = std::min(n, capacity_ - at);
        std::memcpy(dst, data_.get() + at, first * sizeof(float));
        std::memcpy(dst + first, data_.get(), (n - first) * sizeof(float));
    }

    std::unique_ptr<float[]> data_;
    std::size_t capacity_;
    alignas(64) std::atomic<std::uint64_t> written_{0};  // producer's count
    alignas(64) std::atomic<std::uint64_t> read_{0};     // consumer's count
};

}  // namespace velmora::audio
