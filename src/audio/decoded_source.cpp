#include "audio/decoded_source.hpp"
#include "logging/logger.hpp"

#include <algorithm>
#include <exception>

#include "runtime/thread.hpp"

namespace velmora::audio {

namespace {

std::size_t ring_samples(std::chrono::milliseconds buffer, std::uint32_t rate,
                         std::uint16_t channels, std::size_t chunk_frames) {
    const auto frames = static_cast<std::size_t>(buffer.count()) * rate / 1000;
    return std::max(frames, 2 * chunk_frames) * channels;
}

std::uint64_t frame_at(std::chrono::nanoseconds position, std::uint32_t rate) {
    const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(position.count(), 0));
    constexpr std::uint64_t kBillion = 1'000'000'000;
    return ns / kBillion * rate + ns % kBillion * rate / kBillion;
}

}  // namespace

DecodedSource::DecodedSource(std::unique_ptr<Decoder> decoder)
    : DecodedSource(std::move(decoder), Options{}) {}

DecodedSource::DecodedSource(std::unique_ptr<Decoder> decoder, Options options)
    : decoder_(std::move(decoder)),
      channels_(std::max<std::uint16_t>(decoder_->channels(), 1)),
      rate_(decoder_->sample_rate()),
      chunk_frames_(std::max<std::size_t>(options.chunk_frames, 1)),
      ring_(ring_samples(options.buffer, rate_, channels_, chunk_frames_)),
      low_water_(ring_.capacity() - std::max(chunk_frames_ * channels_, ring_.capacity() / 4)),
      scratch_(chunk_frames_ * channels_),
      starvation_(options.starvation ? std::move(options.starvation)
                                     : std::make_shared<Starvation>()) {
    starvation_->playing.store(true, std::memory_order_relaxed);
    thread_ = runtime::run_thread("decoder", [this] { run(); });
}

DecodedSource::~DecodedSource() {
    stop_.store(true);
    wake_decoder();
    thread_.join();
}

std::size_t DecodedSource::pull(float* out, std::size_t frames) {
    if (ended_) {
        return 0;
    }
    if (seek_active_) {
        std::fill_n(out, frames * channels_, 0.0F);
        return frames;
    }
    std::size_t got = ring_.read(out, frames * channels_);
    if (got < frames * channels_ && finished_.load(std::memory_order_acquire)) {
        // The decoder may have written its last samples just before finishing.
        got += ring_.read(out + got, frames * channels_ - got);
        if (got < frames * channels_) {
            ended_ = true;
            return got / channels_;
        }
    }
    if (got < frames * channels_) {
        std::fill(out + got, out + frames * channels_, 0.0F);
        starvation_->frames.fetch_add(frames - got / channels_, std::memory_order_relaxed);
    }
    if (!finished_.load(std::memory_order_relaxed) && ring_.readable() <= low_water_ &&
        decoder_idle_.exchange(false)) {
        wake_decoder();
    }
    return frames;
}

void DecodedSource::start_seek(std::chrono::nanoseconds position) {
    seek_target_ns_.store(position.count(), std::memory_order_relaxed);
    seek_requested_.fetch_add(1, std::memory_order_release);
    seek_active_ = true;
    wake_decoder();
}

std::optional<SeekResult> DecodedSource::poll_seek() {
    if (!seek_active_ || seek_done_.load(std::memory_order_acquire) !=
                             seek_requested_.load(std::memory_order_relaxed)) {
        return std::nullopt;
    }
    seek_active_ = false;
    if (seek_result_.ok()) {
        ended_ = false;
    }
    return std::move(seek_result_);
}

bool DecodedSource::wait_buffered(std::size_t frames, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (buffered_frames() < frames && !decoded_to_end()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void DecodedSource::wake_decoder() {
    wake_.fetch_add(1, std::memory_order_release);
    wake_.notify_one();
}

bool DecodedSource::should_sleep() const {
    return !stop_.load() && seek_requested_.load(std::memory_order_acquire) == seek_handled_ &&
           (finished_.load(std::memory_order_relaxed) || ring_.readable() > low_water_);
}

void DecodedSource::run() {
    try {
        while (!stop_.load()) {
            const std::uint32_t seen = wake_.load(std::memory_order_acquire);
            if (const auto wanted = seek_requested_.load(std::memory_order_acquire);
                wanted != seek_handled_) {
                carry_out_seek(wanted);
                continue;
            }
            if (!finished_.load(std::memory_order_relaxed) &&
                ring_.writable() >= chunk_frames_ * channels_) {
                decode_chunk();
                continue;
            }
            // Announce the sleep, then look again so no wake-up is missed.
            decoder_idle_.store(true);
            if (should_sleep()) {
                wake_.wait(seen, std::memory_order_acquire);
            }
            decoder_idle_.store(false);
        }
    } catch (const std::exception& failure) {
        logging::logger("audio")->error("Decoder thread failed: {}", failure.what());
        finished_.store(true, std::memory_order_release);
    }
}

void DecodedSource::decode_chunk() {
    auto got = decoder_->read(scratch_.data(), chunk_frames_);
    if (!got) {
        logging::logger("audio")->error("Failed to decode audio: {}", got.error());
    }
    if (!got || *got == 0) {
        finished_.store(true, std::memory_order_release);
        return;
    }
    ring_.write(scratch_.data(), *got * channels_);
}

void DecodedSource::carry_out_seek(std::uint64_t generation) {
    const std::chrono::nanoseconds target(seek_target_ns_.load(std::memory_order_relaxed));
    SeekResult result = decoder_->seek(frame_at(target, rate_));
    if (result.ok()) {
        // The audio thread reads nothing until it sees this seek done.
        ring_.discard_from_producer();
        finished_.store(false, std::memory_order_relaxed);
    }
    seek_result_ = std::move(result);
    seek_handled_ = generation;
    seek_done_.store(generation, std::memory_order_release);
}

}  // namespace velmora::audio
