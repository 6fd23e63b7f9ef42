#pragma once
// Sources for tests that drive stages and sinks by hand, and a virtual device
// that pulls them the way a mixer does, clocked by the test.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "audio/source.hpp"

namespace velmora::test {

// Every sample of frame i is `first_value + i` (so a test can tell which
// frame it hears), for `length` frames (or forever). Seeks land at the next
// poll unless `refuse_seeks` is set.
class RampSource final : public audio::Source {
  public:
    RampSource(std::uint32_t rate, std::uint16_t channels,
               std::optional<std::uint64_t> length = std::nullopt)
        : rate_(rate), channels_(channels), length_(length) {}

    std::uint16_t channels() const override { return channels_; }
    std::uint32_t sample_rate() const override { return rate_; }

    std::size_t pull(float* out, std::size_t frames) override {
        pulled_->fetch_add(frames);
        std::size_t n = frames;
        if (length_) {
            n = static_cast<std::size_t>(
                std::min<std::uint64_t>(frames, *length_ - std::min(*length_, next_)));
        }
        for (std::size_t i = 0; i < n; ++i) {
            std::fill_n(out + i * channels_, channels_, 1.0F + static_cast<float>(next_ + i));
        }
        next_ += n;
        return n;
    }

    void start_seek(std::chrono::nanoseconds position) override { target_ = position; }
    std::optional<audio::SeekResult> poll_seek() override {
        if (refuse_seeks) {
            return audio::SeekResult(velmora::unexpected(
                audio::SeekError{audio::SeekErrorKind::DecoderFailed, "refused"}));
        }
        next_ = static_cast<std::uint64_t>(target_.count()) * rate_ / 1'000'000'000;
        return audio::SeekResult();
    }

    // Frames asked for so far (shared so a test can watch after handing the
    // source over).
    std::shared_ptr<std::atomic<std::uint64_t>> pulled() const { return pulled_; }

    bool refuse_seeks = false;

  private:
    std::uint32_t rate_;
    std::uint16_t channels_;
    std::optional<std::uint64_t> length_;
    std::uint64_t next_ = 0;
    std::chrono::nanoseconds target_{0};
    std::shared_ptr<std::atomic<std::uint64_t>> pulled_ =
        std::make_shared<std::atomic<std::uint64_t>>(0);
};

// Pulls its sources like a device mixer (same format, no conversion): sums
// them and drops each once it reports its end.
class VirtualDevice {
  public:
    explicit VirtualDevice(std::uint16_t channels) : channels_(channels) {}

    void add(std::shared_ptr<audio::Source> source) { sources_.push_back(std::move(source)); }

    // Renders `frames` frames and returns them.
    std::vector<float> render(std::size_t frames) {
        std::vector<float> mix(frames * channels_, 0.0F);
        std::vector<float> buffer(frames * channels_);
        for (auto it = sources_.begin(); it != sources_.end();) {
            std::fill(buffer.begin(), buffer.end(), 0.0F);
            const std::size_t got = (*it)->pull(buffer.data(), frames);
            for (std::size_t i = 0; i < got * channels_; ++i) {
                mix[i] += buffer[i];
            }
            it = got < frames ? sources_.erase(it) : it + 1;
        }
        return mix;
    }

    std::size_t source_count() const { return sources_.size(); }

  private:
    std::uint16_t channels_;
    std::vector<std::shared_ptr<audio::Source>> sources_;
};

}  // namespace velmora::test
