#pragma once
// A source of interleaved float samples pulled by a device mixer on the audio
// thread. Stages (position, pause, amplify, stop, periodic callbacks, channel
// routing) wrap one source in another.

#include <cstddef>
#include <cstdint>

namespace velmora::audio {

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
};

}  // namespace velmora::audio
