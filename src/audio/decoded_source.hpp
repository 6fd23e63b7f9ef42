#pragma once
// A decoded song as the mixer pulls it. A decoder thread of its own reads and
// decodes ahead into a lock-free ring (about 2 s of audio); the audio thread
// only copies out of the ring. An empty ring gives silence for this source
// alone, and seeks are carried out by the decoder thread while the source
// plays silence.
//
// A decoder that makes no progress (one call into it, a read or a seek, that
// burns processor time without returning: damaged data sends some libraries
// round in circles) ends the source: a seek waiting on it fails, playing
// stops, and `no_progress` tells the owner. Its thread is then abandoned
// rather than waited for, so neither the source's release nor the program's
// end hangs on it.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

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
    // Far above decoding any song, or a seek through it; above the budget a
    // decoder gives each call into its library (which then fails the call
    // with its own reason).
    static constexpr std::chrono::seconds kNoProgressCpu{5};

    struct Options {
        std::chrono::milliseconds buffer{2000};  // audio decoded ahead
        std::size_t chunk_frames = 2048;         // frames decoded at a time
        std::shared_ptr<Starvation> starvation;  // none: counted for this source alone
        // Set once the decoder is found making no progress (none: only
        // no_progress() tells).
        std::shared_ptr<std::atomic<bool>> no_progress;
        // Processor time one call into the decoder may take before it counts
        // as making no progress.
        std::chrono::nanoseconds no_progress_cpu = kNoProgressCpu;
    };
    // How long the release waits for the decoder thread to end once told to
    // stop; past it the thread is abandoned.
    static constexpr std::chrono::seconds kStopGrace{2};

    // Starts the decoder thread at once.
    explicit DecodedSource(std::unique_ptr<Decoder> decoder);
    DecodedSource(std::unique_ptr<Decoder> decoder, const Options& options);
    // Stops the decoder thread; waits for a read it is blocked in to return
    // (a download's reader is cancelled before its source is released), for
    // at most kStopGrace, and not at all for a decoder making no progress.
    ~DecodedSource() override;
    DecodedSource(const DecodedSource&) = delete;
    DecodedSource& operator=(const DecodedSource&) = delete;

    std::uint16_t channels() const override;
    std::uint32_t sample_rate() const override;
    std::size_t pull(float* out, std::size_t frames) override;
    void start_seek(std::chrono::nanoseconds position) override;
    std::optional<SeekResult> poll_seek() override;

    // Any thread: frames decoded and waiting.
    std::size_t buffered_frames() const;
    // Any thread: frames of silence handed out because the ring ran empty.
    std::uint64_t starved_frames() const;
    // Any thread: the decoder has reached the end of the song.
    bool decoded_to_end() const;
    // Any thread: the decoder was found making no progress (see above).
    bool no_progress() const;

    // Not for the audio thread: waits until `frames` are buffered or the song
    // is decoded to its end. False on time-out.
    bool wait_buffered(std::size_t frames, std::chrono::milliseconds timeout) const;

  private:
    // Everything the decoder thread touches: shared with that thread, so an
    // abandoned thread keeps what it uses.
    struct Core;

    std::shared_ptr<Core> core_;
    std::thread thread_;
};

}  // namespace velmora::audio
