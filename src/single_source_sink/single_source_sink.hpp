#pragma once
// A zone player's one-source sink on its device's mixer. `play_new` puts a new
// song in place of the current one (it starts paused, with the previous
// song's volume); every later control of that song goes through its
// `Controls`, which the audio thread applies each control period (5 ms of the
// song's audio, paused silence included). A seek is a handshake: `try_seek`
// posts the seek and waits, at most the seek time-out (10 s), for the
// audio thread to answer once the song's decoder has landed.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "audio/mixer.hpp"
#include "audio/source.hpp"
#include "single_source_sink/controls.hpp"

namespace velmora::single_source_sink {

// The handle of the current source.
struct SourceControl {
    std::shared_ptr<Controls> controls;
    // 1 while the source plays; 0 once it has reported its end to the mixer.
    std::shared_ptr<std::atomic<std::size_t>> sound_count;
};

class SingleSourceSink {
  public:
    // Hands a wrapped source to the device's mixer.
    using AddSource = std::function<void(std::shared_ptr<audio::Source>)>;

    static constexpr std::chrono::milliseconds kControlPeriod{5};
    static constexpr std::chrono::seconds kSeekTimeout{10};

    explicit SingleSourceSink(std::shared_ptr<audio::Mixer> mixer,
                              std::chrono::milliseconds seek_timeout = kSeekTimeout);
    // For a device clocked by the caller (tests, tools): `add` receives the
    // sources that would go to a mixer.
    explicit SingleSourceSink(AddSource add, std::chrono::milliseconds seek_timeout = kSeekTimeout);
    // Stops the current source.
    ~SingleSourceSink();
    SingleSourceSink(const SingleSourceSink&) = delete;
    SingleSourceSink& operator=(const SingleSourceSink&) = delete;

    // Replaces the current source by `source`, which starts paused with the
    // previous source's volume (1.0 for the first). Fails, keeping the
    // current source, when the mixer cannot convert the new one.
    Status play_new(std::unique_ptr<audio::Source> source);

    // Whether the device can play a source of this format (always, for a
    // device the caller clocks).
    Status accepts(std::uint16_t channels, std::uint32_t rate) const {
        return mixer_ ? mixer_->can_convert(channels, rate) : Status{};
    }

    // Moves the current source to `pos`. Success at once without a source or
    // when it has ended; success when the audio thread does not answer within
    // the time-out; otherwise the decoder's answer.
    audio::SeekResult try_seek(std::chrono::nanoseconds pos);

    bool has_source() const { return control_.has_value(); }
    // The current source's handle, when there is one.
    const std::optional<SourceControl>& source_control() const { return control_; }
    // The current source's controls, or null.
    Controls* controls() const { return control_ ? control_->controls.get() : nullptr; }

  private:
    std::shared_ptr<audio::Mixer> mixer_;  // null: `add_` takes the sources
    AddSource add_;
    std::chrono::milliseconds seek_timeout_;
    std::optional<SourceControl> control_;
};

}  // namespace velmora::single_source_sink
