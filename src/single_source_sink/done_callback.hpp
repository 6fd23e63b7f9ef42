#pragma once
// A source wrapper that runs a closure once, in the pull that hands out the
// last sample of the wrapped song (on the audio thread, inside the mixer's
// pull). It reads one frame ahead to know which pull that is: building it
// already pulls the first frame on the building thread, so the periodic
// stages inside it make their first call there.

#include <functional>
#include <memory>
#include <vector>

#include "audio/source.hpp"

namespace velmora::single_source_sink {

class DoneCallback final : public audio::Source {
  public:
    DoneCallback(std::unique_ptr<audio::Source> inner, std::function<void()> callback);

    std::uint16_t channels() const override { return inner_->channels(); }
    std::uint32_t sample_rate() const override { return inner_->sample_rate(); }
    std::size_t pull(float* out, std::size_t frames) override;
    // Seeks pass through; the frame read ahead before the seek still comes
    // first, and a closure that has run never runs again.
    void start_seek(std::chrono::nanoseconds position) override { inner_->start_seek(position); }
    std::optional<audio::SeekResult> poll_seek() override { return inner_->poll_seek(); }

  private:
    void finish();

    std::function<void()> callback_;
    std::unique_ptr<audio::Source> inner_;
    std::vector<float> next_frame_;
    bool has_next_ = false;
    bool inner_ended_ = false;
    bool called_ = false;
};

}  // namespace velmora::single_source_sink
