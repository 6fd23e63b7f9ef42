#include "single_source_sink/single_source_sink.hpp"

#include "audio/stages.hpp"

namespace velmora::single_source_sink {

namespace {

using Tracked = audio::TrackPosition<audio::SourceBox>;
using Paused = audio::Pausable<Tracked>;
using Amplified = audio::Amplify<Paused>;
using Stopped = audio::Stoppable<Amplified>;

// Runs every control period on the audio thread: applies the controls to the
// stages and carries seeks through them. A seek is started here and answered
// at a later period, once the decoder has landed. Nothing here waits,
// allocates or takes a lock.
class ControlCallback {
  public:
    explicit ControlCallback(std::shared_ptr<Controls> controls) : controls_(std::move(controls)) {}
    ControlCallback(ControlCallback&&) noexcept = default;
    ControlCallback& operator=(ControlCallback&&) noexcept = default;
    ControlCallback(const ControlCallback&) = delete;
    ControlCallback& operator=(const ControlCallback&) = delete;
    // Released off the audio thread: a caller still waiting for a seek
    // stops waiting.
    ~ControlCallback() {
        if (controls_) {
            controls_->abandon_seeks();
        }
    }

    void operator()(Stopped& stages) {
        Amplified& amplifier = stages.inner();
        Paused& pausable = amplifier.inner();
        Tracked& tracker = pausable.inner();
        if (controls_->stopped()) {
            stages.stop();
            controls_->set_position(std::chrono::nanoseconds(0));
        } else {
            controls_->set_position(tracker.position());
        }
        amplifier.set_factor(controls_->volume());
        pausable.set_paused(controls_->paused());
        if (auto request = controls_->take_seek()) {
            in_flight_ = request->generation;  // an older seek in flight is dropped
            stages.start_seek(request->pos);
        }
        if (in_flight_) {
            if (auto result = stages.poll_seek()) {
                controls_->answer_seek(*in_flight_, std::move(*result));
                in_flight_.reset();
            }
        }
    }

  private:
    std::shared_ptr<Controls> controls_;
    std::optional<std::uint32_t> in_flight_;
};

// The outermost stage: idle while the zone is paused with nothing to carry
// out, so a device whose zones are all paused can stop asking for audio.
template <class Inner>
class IdleWhenPaused final : public audio::Stage<Inner> {
  public:
    IdleWhenPaused(Inner inner, std::shared_ptr<Controls> controls)
        : audio::Stage<Inner>(std::move(inner)), controls_(std::move(controls)) {}
    bool idle() const override {
        return controls_->paused() && !controls_->stopped() && !controls_->seek_pending();
    }

  private:
    std::shared_ptr<Controls> controls_;
};

// The sink's stages around a source, innermost first: position tracker,
// pause, amplifier, stop, the control callback, the end counter.
std::shared_ptr<audio::Source> wrap(std::unique_ptr<audio::Source> source, float volume,
                                    const SourceControl& control) {
    Stopped stages(Amplified(Paused(Tracked(audio::SourceBox(std::move(source)))), volume));
    auto periodic = audio::periodic_access(std::move(stages), SingleSourceSink::kControlPeriod,
                                           ControlCallback(control.controls));
    using Counted = audio::DoneCounter<decltype(periodic)>;
    return std::make_shared<IdleWhenPaused<Counted>>(
        Counted(std::move(periodic), control.sound_count), control.controls);
}

}  // namespace

SingleSourceSink::SingleSourceSink(std::shared_ptr<audio::Mixer> mixer,
                                   std::chrono::milliseconds seek_timeout)
    : mixer_(std::move(mixer)), seek_timeout_(seek_timeout) {}

SingleSourceSink::SingleSourceSink(AddSource add, std::chrono::milliseconds seek_timeout)
    : add_(std::move(add)), seek_timeout_(seek_timeout) {}

SingleSourceSink::~SingleSourceSink() {
    if (control_) {
        control_->controls->stop();
    }
}

Status SingleSourceSink::play_new(std::unique_ptr<audio::Source> source) {
    const float volume = control_ ? control_->controls->volume() : 1.0F;
    std::function<void(bool)> wake;
    if (mixer_) {
        wake = [mixer = mixer_.get()](bool flush) { mixer->wake(flush); };  // the sink holds it
    }
    SourceControl control{std::make_shared<Controls>(volume, std::move(wake)),
                          std::make_shared<std::atomic<std::size_t>>(1)};
    auto wrapped = wrap(std::move(source), volume, control);
    if (mixer_) {
        if (auto added = mixer_->add(std::move(wrapped)); !added) {
            return added;  // the current source plays on
        }
    } else {
        add_(std::move(wrapped));
    }
    if (control_) {
        control_->controls->stop();
    }
    control_ = std::move(control);
    return {};
}

audio::SeekResult SingleSourceSink::try_seek(std::chrono::nanoseconds pos) {
    if (!control_) {
        return {};
    }
    Controls& controls = *control_->controls;
    const std::uint32_t generation = controls.post_seek(pos);
    if (control_->sound_count->load() == 0) {
        return {};  // ended: the seek stays posted and is never carried out
    }
    auto answer = controls.wait_seek(generation, seek_timeout_);
    if (!answer || !*answer) {
        controls.withdraw_seek(generation);  // no answer in time, or the source went away
        return {};
    }
    audio::SeekResult result = std::move(**answer);
    controls.set_position(pos);
    return result;
}

}  // namespace velmora::single_source_sink
