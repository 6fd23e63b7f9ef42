#pragma once
// A decoded song as the mixer pulls it. A decoder thread of its own reads and
// decodes ahead into a lock-free ring (about 2 s of audio); the audio thread
// only copies out of the ring. An empty ring gives silence for this source
// alone, and seeks are carried out by the decoder thread while the source
// plays silence.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "audio/decoder.hpp"
#include "audio/ring_buffer.hpp"
#include "audio/source.hpp"

namespace velmora::audio {

// The silence a source played because its decoded audio ran out, shared
// with whoever watches the download that feeds it: a download too slow for
// playing shows here even while its bytes keep coming.
struct Starvation {
    std::atomic<bool> playing{false};  // set once the source exists
    std::atomic<std::uint64_t> frames{0};
};

class DecodedSource final : public Source {
  public:
    struct Options {
        std::chrono::milliseconds buffer{2000};  // audio decoded ahead
        std::size_t chunk_frames = 2048;         // frames decoded at a time
        std::shared_ptr<Starvation> starvation;  // none: counted for this source alone
    };

    // Starts the decoder thread at once.
    explicit DecodedSource(std::unique_ptr<Decoder> decoder);
    DecodedSource(std::unique_ptr<Decoder> decoder, Options options);
    // Stops the decoder thread; waits for a read it is blocked in to return
    // (a download's reader is cancelled before its source is released).
    ~DecodedSource() override;
    DecodedSource(const DecodedSource&) = delete;
    DecodedSource& operator=(const DecodedSource&) = delete;

    std::uint16_t channels() const override { return channels_; }
    std::uint32_t sample_rate() const override { return rate_; }
    std::size_t pull(float* out, std::size_t frames) override;
    void start_seek(std::chrono::nanoseconds position) override;
    std::optional<SeekResult> poll_seek() override;

    // Any thread: frames decoded and waiting.
    std::size_t buffered_frames() const { return ring_.readable() / channels_; }
    // Any thread: frames of silence handed out because the ring ran empty.
    std::uint64_t starved_frames() const {
        return starvation_->frames.load(std::memory_order_relaxed);
    }
    // Any thread: the decoder has reached the end of the song.
    bool decoded_to_end() const { return finished_.load(std::memory_order_acquire); }

    // Not for the audio thread: waits until `frames` are buffered or the song
    // is decoded to its end. False on time-out.
    bool wait_buffered(std::size_t frames, std::chrono::milliseconds timeout) const;

  private:
    void run();
    void decode_chunk();
    void carry_out_seek(std::uint64_t generation);
    bool should_sleep() const;
    void wake_decoder();

    std::unique_ptr<Decoder> decoder_;
    const std::uint16_t channels_;
    const std::uint32_t rate_;
    const std::size_t chunk_frames_;
    RingBuffer ring_;
    const std::size_t low_water_;  // samples; below it the audio thread wakes the decoder
    std::vector<float> scratch_;   // decoder thread only

    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};  // decoder thread writes
    std::atomic<bool> decoder_idle_{false};
    std::atomic<std::uint32_t> wake_{0};
    const std::shared_ptr<Starvation> starvation_;

    // Seek hand-over: the audio thread writes the target, then bumps
    // `seek_requested_`; the decoder thread writes `seek_result_`, then
    // publishes `seek_done_`.
    std::atomic<std::int64_t> seek_target_ns_{0};
    std::atomic<std::uint64_t> seek_requested_{0};
    std::atomic<std::uint64_t> seek_done_{0};
    SeekResult seek_result_;
    std::uint64_t seek_handled_ = 0;  // decoder thread only

    // Audio thread only.
    bool seek_active_ = false;
    bool ended_ = false;

    std::thread thread_;
};

}  // namespace velmora::audio
