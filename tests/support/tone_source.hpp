/*
 * Generates a sine on demand: ToneOptions describes the tone, and ToneSource computes its frames
 * as pull() asks for them. position_ counts the frames made so far and carries the phase from one
 * pull to the next, while an atomic copy of it lets another thread follow the progress.
 */
#pragma once
// A sine tone as an audio source, for tests: every channel (or the chosen
// ones) carries the same tone; the rest stay silent.

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>
#include <vector>

#include "audio/source.hpp"

namespace velmora::test {

struct ToneOptions {
    double frequency = 440.0;
    float amplitude = 0.5F;
    std::uint16_t channels = 2;
    std::uint32_t sample_rate = 48000;
    std::optional<std::size_t> frames;   // total length; none: endless
    std::vector<std::uint16_t> audible;  // channels that carry the tone; empty: all

    // The setters return the same object, so calls chain: make(440, 0.5F,
    // 2).lasting(48000).only_on({1}) is one second on the second channel only.
    static ToneOptions make(double frequency, float amplitude, std::uint16_t channels,
                            std::uint32_t sample_rate = 48000) {
        ToneOptions options;
        options.frequency = frequency;
        options.amplitude = amplitude;
        options.channels = channels;
        options.sample_rate = sample_rate;
        return options;
    }
    ToneOptions& lasting(std::size_t length) {
        frames = length;
        return *this;
    }
    ToneOptions& only_on(std::vector<std::uint16_t> channel_list) {
        audible = std::move(channel_list);
        return *this;
    }
};

class ToneSource : public audio::Source {
  public:
    explicit ToneSource(ToneOptions options = {}) : options_(std::move(options)) {
        // The flags start all true when no channel is listed, else all false; listed channels
        // beyond the channel count are ignored.
        for (std::uint16_t c = 0; c < options_.channels; ++c) {
            on_.push_back(options_.audible.empty());
        }
        for (const auto c : options_.audible) {
            if (c < on_.size()) {
                on_[c] = true;
            }
        }
    }

    std::uint16_t channels() const override { return options_.channels; }
    std::uint32_t sample_rate() const override { return options_.sample_rate; }

    std::size_t pull(float* out, std::size_t frames) override {
        std::size_t n = frames;
        if (options_.frames) {
            // The inner min keeps the unsigned subtraction from wrapping. With 1000 frames in
            // total and 960 done, a request for 480 gives 40, and the next gives 0.
            n = std::min(frames, *options_.frames - std::min(*options_.frames, position_));
        }
        const double step = 2.0 * std::numbers::pi * options_.frequency / options_.sample_rate;
        for (std::size_t f = 0; f < n; ++f) {
            // The phase comes from the absolute frame number, so the wave runs on without a jump
            // between pulls of different sizes.
            const auto value = static_cast<float>(
                options_.amplitude * std::sin(step * static_cast<double>(position_ + f)));
            for (std::uint16_t c = 0; c < options_.channels; ++c) {
                out[f * options_.channels + c] = on_[c] ? value : 0.0F;
            }
        }
        position_ += n;
        // Relaxed order is enough for a bare progress count that publishes no other data.
        pulled_.store(position_, std::memory_order_relaxed);
        return n;
    }

    // Frames handed out so far (readable from any thread).
    std::size_t frames_pulled() const { return pulled_.load(std::memory_order_relaxed); }

  private:
    ToneOptions options_;
    std::vector<bool> on_;
    std::size_t position_ = 0;
    std::atomic<std::size_t> pulled_{0};
};

}  // namespace velmora::test
