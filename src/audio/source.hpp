#pragma once
// A source of interleaved float samples pulled by a device mixer on the audio
// thread. Stages (position, pause, amplify, stop, periodic callbacks, channel
// routing) wrap one source in another.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace velmora::audio {

enum class SeekErrorKind : std::uint8_t {
    NotSupported,   // the source cannot seek; `detail` names its type
    DecoderFailed,  // the decoder tried and failed; `detail` says why
    Other,
};

struct SeekError {
    SeekErrorKind kind = SeekErrorKind::Other;
    std::string detail;
};

// NotSupported { underlying_source: "..." }, Decoder("..."), Other("...")
std::string to_debug_string(const SeekError& error);

using SeekResult = Result<void, SeekError>;

class Source {
  public:
    virtual ~Source() = default;

    virtual std::uint16_t channels() const = 0;
    virtual std::uint32_t sample_rate() const = 0;

    // Audio thread. Writes up to `frames` interleaved frames into `out` and
    // returns how many were written. Fewer than asked means the source has
    // ended and will give no more; the mixer then drops it. Never blocks,
    // never allocates: a source whose data is late writes silence instead.
    virtual std::size_t pull(float* out, std::size_t frames) = 0;

    // Audio thread: nothing audible comes now and nothing waits on the audio
    // thread (a paused zone without a seek in flight). A device whose every
    // source is idle may stop asking for audio until it is woken.
    virtual bool idle() const { return false; }

    // Seeking never makes the audio thread wait. `start_seek` hands the target
    // to whatever carries it out (a decoder thread) and returns at once;
    // `poll_seek` then returns nothing while the seek runs, and its result
    // once, when it has landed. Both are called from the thread that pulls.
    // Stages pass both to the source they wrap; a source that cannot seek
    // answers NotSupported.
    virtual void start_seek(std::chrono::nanoseconds position) { (void)position; }
    virtual std::optional<SeekResult> poll_seek() {
        return SeekResult(unexpected(SeekError{SeekErrorKind::NotSupported, "Source"}));
    }
};

}  // namespace velmora::audio
