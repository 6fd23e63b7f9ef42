#pragma once
// The mixer of one open device stream. Zone players add their sources to it
// from any thread; the stream's audio thread renders the mix, converting each
// source's sample rate (libsoxr) and channel count to the stream's.

#include <cstddef>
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
    // conversion state is built here, not on the audio thread.
    void add(std::shared_ptr<Source> source);

    // Audio thread: fills `frames` frames of the stream's channel count with
    // the sum of every source; sources that end are dropped (released off the
    // audio thread).
    void render(float* interleaved, std::size_t frames);

    // Sources currently attached (for tests and diagnostics).
    std::size_t source_count() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace velmora::audio
