#pragma once
// Source stages: each wraps one source (held by value, so a periodic closure
// can reach the exact stage it wraps) and passes format and seeks through.
// They run on the audio thread: no locks, no allocation while pulling.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "audio/source.hpp"

namespace velmora::audio {

// A type-erased source held by value, for the innermost place of a chain.
class SourceBox final : public Source {
  public:
    explicit SourceBox(std::unique_ptr<Source> source) : source_(std::move(source)) {}
    std::uint16_t channels() const override { return source_->channels(); }
    std::uint32_t sample_rate() const override { return source_->sample_rate(); }
    std::size_t pull(float* out, std::size_t frames) override { return source_->pull(out, frames); }
    bool idle() const override { return source_->idle(); }
    void start_seek(std::chrono::nanoseconds position) override { source_->start_seek(position); }
    std::optional<SeekResult> poll_seek() override { return source_->poll_seek(); }
    Source& get() { return *source_; }

  private:
    std::unique_ptr<Source> source_;
};

// Passes everything to the wrapped source; stages override what they change.
template <class Inner>
class Stage : public Source {
  public:
    explicit Stage(Inner inner) : inner_(std::move(inner)) {}
    std::uint16_t channels() const override { return inner_.channels(); }
    std::uint32_t sample_rate() const override { return inner_.sample_rate(); }
    std::size_t pull(float* out, std::size_t frames) override { return inner_.pull(out, frames); }
    bool idle() const override { return inner_.idle(); }
    void start_seek(std::chrono::nanoseconds position) override { inner_.start_seek(position); }
    std::optional<SeekResult> poll_seek() override { return inner_.poll_seek(); }
    Inner& inner() { return inner_; }
    const Inner& inner() const { return inner_; }

  protected:
    Inner inner_;
};

// Counts the samples it hands out: position = offset + count ÷ rate ÷
// channels. A seek that lands sets the offset to its target and the count to
// 0; while a seek runs nothing is counted (the source plays silence then).
template <class Inner>
class TrackPosition final : public Stage<Inner> {
  public:
    explicit TrackPosition(Inner inner) : Stage<Inner>(std::move(inner)) {}

    std::size_t pull(float* out, std::size_t frames) override {
        const std::size_t got = this->inner_.pull(out, frames);
        if (!seeking_) {
            samples_ += got * this->inner_.channels();
        }
        return got;
    }
    void start_seek(std::chrono::nanoseconds position) override {
        seeking_ = true;
        target_ = static_cast<double>(position.count()) / 1e9;
        this->inner_.start_seek(position);
    }
    std::optional<SeekResult> poll_seek() override {
        auto result = this->inner_.poll_seek();
        if (result) {
            seeking_ = false;
            if (result->ok()) {
                offset_ = target_;
                samples_ = 0;
            }
        }
        return result;
    }

    double position_seconds() const {
        const double per_second =
            static_cast<double>(this->inner_.sample_rate()) * this->inner_.channels();
        return per_second > 0 ? offset_ + static_cast<double>(samples_) / per_second : offset_;
    }
    std::chrono::nanoseconds position() const {
        return std::chrono::nanoseconds(std::llround(position_seconds() * 1e9));
    }

  private:
    double offset_ = 0.0;
    double target_ = 0.0;
    std::uint64_t samples_ = 0;
    bool seeking_ = false;
};

// While paused: silence, without pulling the wrapped source.
template <class Inner>
class Pausable final : public Stage<Inner> {
  public:
    explicit Pausable(Inner inner) : Stage<Inner>(std::move(inner)) {}
    std::size_t pull(float* out, std::size_t frames) override {
        if (paused_) {
            std::fill_n(out, frames * this->inner_.channels(), 0.0F);
            return frames;
        }
        return this->inner_.pull(out, frames);
    }
    void set_paused(bool paused) { paused_ = paused; }
    bool paused() const { return paused_; }

  private:
    bool paused_ = false;
};

// Multiplies every sample by its factor.
template <class Inner>
class Amplify final : public Stage<Inner> {
  public:
    Amplify(Inner inner, float factor) : Stage<Inner>(std::move(inner)), factor_(factor) {}
    std::size_t pull(float* out, std::size_t frames) override {
        const std::size_t got = this->inner_.pull(out, frames);
        if (factor_ != 1.0F) {
            std::for_each(out, out + got * this->inner_.channels(),
                          [f = factor_](float& sample) { sample *= f; });
        }
        return got;
    }
    void set_factor(float factor) { factor_ = factor; }
    float factor() const { return factor_; }

  private:
    float factor_;
};

// Once stopped, every pull reports the end without pulling the wrapped source.
template <class Inner>
class Stoppable final : public Stage<Inner> {
  public:
    explicit Stoppable(Inner inner) : Stage<Inner>(std::move(inner)) {}
    std::size_t pull(float* out, std::size_t frames) override {
        return stopped_ ? 0 : this->inner_.pull(out, frames);
    }
    void stop() { stopped_ = true; }
    bool stopped() const { return stopped_; }

  private:
    bool stopped_ = false;
};

// The number of samples in `period` of a source: ⌊ms × rate ÷ 1000⌋ ×
// channels, at least 1.
inline std::size_t period_samples(std::chrono::milliseconds period, std::uint32_t rate,
                                  std::uint16_t channels) {
    const auto frames = static_cast<std::size_t>(period.count()) * rate / 1000;
    return std::max<std::size_t>(frames * channels, 1);
}

// Runs `callback(inner)` on the first pull and then once every period of
// samples pulled through it, before pulling the samples that follow. The
// period is counted in samples of the wrapped source as built.
template <class Inner, class Callback>
class PeriodicAccess final : public Stage<Inner> {
  public:
    PeriodicAccess(Inner inner, std::chrono::milliseconds period, Callback callback)
        : Stage<Inner>(std::move(inner)),
          callback_(std::move(callback)),
          channels_(std::max<std::uint16_t>(this->inner_.channels(), 1)),
          period_(period_samples(period, this->inner_.sample_rate(), channels_)) {}

    std::size_t pull(float* out, std::size_t frames) override {
        std::size_t done = 0;
        while (done < frames) {
            if (until_next_ == 0) {
                callback_(this->inner_);
                until_next_ = period_;
            }
            // Whole frames up to the next call (at least one frame).
            const std::size_t chunk =
                std::min(frames - done, std::max<std::size_t>(until_next_ / channels_, 1));
            const std::size_t got = this->inner_.pull(out + done * channels_, chunk);
            until_next_ -= std::min(until_next_, got * channels_);
            done += got;
            if (got < chunk) {
                break;
            }
        }
        return done;
    }

    std::size_t period() const { return period_; }

  private:
    Callback callback_;
    std::size_t channels_;
    std::size_t period_;
    std::size_t until_next_ = 0;
};

template <class Inner, class Callback>
PeriodicAccess<Inner, Callback> periodic_access(Inner inner, std::chrono::milliseconds period,
                                                Callback callback) {
    return PeriodicAccess<Inner, Callback>(std::move(inner), period, std::move(callback));
}

// The first time the wrapped source reports its end, decrements a shared
// counter once.
template <class Inner>
class DoneCounter final : public Stage<Inner> {
  public:
    DoneCounter(Inner inner, std::shared_ptr<std::atomic<std::size_t>> counter)
        : Stage<Inner>(std::move(inner)), counter_(std::move(counter)) {}
    std::size_t pull(float* out, std::size_t frames) override {
        const std::size_t got = this->inner_.pull(out, frames);
        if (got < frames && !counted_) {
            counted_ = true;
            counter_->fetch_sub(1);
        }
        return got;
    }

  private:
    std::shared_ptr<std::atomic<std::size_t>> counter_;
    bool counted_ = false;
};

// Mixes each frame of the wrapped source to mono (the mean of its samples)
// and writes mono × volume[k] to output channel k. It has as many output
// channels as volumes, at least one.
template <class Inner>
class ChannelVolume final : public Stage<Inner> {
  public:
    ChannelVolume(Inner inner, std::vector<float> volumes)
        : Stage<Inner>(std::move(inner)),
          volumes_(std::move(volumes)),
          scratch_(kBlockFrames * std::max<std::uint16_t>(this->inner_.channels(), 1)) {
        if (volumes_.empty()) {
            volumes_.push_back(0.0F);
        }
    }

    std::uint16_t channels() const override { return static_cast<std::uint16_t>(volumes_.size()); }

    std::size_t pull(float* out, std::size_t frames) override {
        const std::size_t in_channels = std::max<std::uint16_t>(this->inner_.channels(), 1);
        const std::size_t out_channels = volumes_.size();
        std::size_t done = 0;
        while (done < frames) {
            const std::size_t want = std::min(frames - done, kBlockFrames);
            const std::size_t got = this->inner_.pull(scratch_.data(), want);
            for (std::size_t i = 0; i < got; ++i) {
                float sum = 0.0F;
                for (std::size_t c = 0; c < in_channels; ++c) {
                    sum += scratch_[i * in_channels + c];
                }
                const float mono = sum / static_cast<float>(in_channels);
                float* frame = out + (done + i) * out_channels;
                for (std::size_t k = 0; k < out_channels; ++k) {
                    frame[k] = mono * volumes_[k];
                }
            }
            done += got;
            if (got < want) {
                break;
            }
        }
        return done;
    }

    std::span<float> volumes() { return volumes_; }
    void set_volume(std::size_t channel, float volume) {
        if (channel < volumes_.size()) {
            volumes_[channel] = volume;
        }
    }

  private:
    static constexpr std::size_t kBlockFrames = 512;
    std::vector<float> volumes_;
    std::vector<float> scratch_;
};

}  // namespace velmora::audio
