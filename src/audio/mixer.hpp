#pragma once
// The mixer of one open device stream. Zone players add their sources to it
// from any thread; the stream's audio thread renders the mix, converting each
// source's channel count and sample rate (libsoxr) to the stream's. Sources
// of one other rate are mixed at that rate and converted together, with one
// resampler per rate rather than one per source.

#include <cstddef>
#include <functional>
#include <memory>

#include "audio/output.hpp"
#include "audio/source.hpp"

namespace velmora::audio {

class Mixer {
  public:
    explicit Mixer(OutputConfig output);
    ~Mixer();
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    OutputConfig config() const;

    // Any thread. The source plays from the next rendered period on. Any
    // conversion state is built here, not on the audio thread. A source the
    // mixer cannot convert (no channels, no rate, no resampler for its rate)
    // is refused with an error.
    Status add(std::shared_ptr<Source> source);

    // Whether a source of this format can be added (what add() would refuse).
    Status can_convert(std::uint16_t channels, std::uint32_t rate) const;

    // Audio thread: fills `frames` frames of the stream's channel count with
    // the sum of every source; sources that end are dropped (released off the
    // audio thread).
    void render(float* interleaved, std::size_t frames);

    // Any thread: the last render had no source, or only idle ones.
    bool idle() const;

    // Any thread but the audio thread: the stream that renders this mixer
    // should render again at once (a source plays, stops or seeks); `flush`:
    // what was rendered before is dropped, unless another source is audible
    // (the drop would cut into it). Runs the waker the stream's owner
    // installed, if any.
    void wake(bool flush) const;
    void set_waker(std::function<void(bool flush)> waker);

    // Sources currently attached (for tests and diagnostics).
    std::size_t source_count() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace velmora::audio
