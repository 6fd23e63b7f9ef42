#include "single_source_sink/single_source_sink.hpp"

#include <exception>

#include "audio/stages.hpp"

namespace velmora::single_source_sink {

namespace {

using Tracked = audio::TrackPosition<audio::SourceBox>;
using Paused = audio::Pausable<Tracked>;
using Amplified = audio::Amplify<Paused>;
using Stopped = audio::Stoppable<Amplified>;

// Runs every control period on the audio thread: applies the controls to the
// stages and carries seeks through them. A seek is started here and answered
// at a later period, once the decoder has landed.
class ControlCallback {
  public:
    explicit ControlCallback(std::shared_ptr<Controls> controls) : controls_(std::move(controls)) {}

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
        if (auto order = controls_->take_seek()) {
            in_flight_ = std::move(order);  // an older order in flight is dropped
            stages.start_seek(in_flight_->pos);
        }
        if (in_flight_) {
            if (auto result = stages.poll_seek()) {
                answer(std::move(*result));
            }
        }
    }

  private:
    void answer(audio::SeekResult result) {
        try {
            in_flight_->feedback.set_value(std::move(result));
        } catch (const std::exception&) {
            // The reply was already used; nobody waits on it.
        }
        in_flight_.reset();
    }

    std::shared_ptr<Controls> controls_;
    std::optional<SeekOrder> in_flight_;
};

// The sink's stages around a source, innermost first: position tracker,
// pause, amplifier, stop, the control callback, the end counter.
std::shared_ptr<audio::Source> wrap(std::unique_ptr<audio::Source> source, float volume,
                                    const SourceControl& control) {
    Stopped stages(Amplified(Paused(Tracked(audio::SourceBox(std::move(source)))), volume));
    auto periodic = audio::periodic_access(std::move(stages), SingleSourceSink::kControlPeriod,
                                           ControlCallback(control.controls));
    using Counted = audio::DoneCounter<decltype(periodic)>;
    return std::make_shared<Counted>(std::move(periodic), control.sound_count);
}

}  // namespace

SingleSourceSink::SingleSourceSink(AddSource add, std::chrono::milliseconds seek_timeout)
    : add_(std::move(add)), seek_timeout_(seek_timeout) {}

SingleSourceSink::~SingleSourceSink() {
    if (control_) {
        control_->controls->stop();
    }
}

void SingleSourceSink::play_new(std::unique_ptr<audio::Source> source) {
    const float volume = control_ ? control_->controls->volume() : 1.0F;
    if (control_) {
        control_->controls->stop();
        control_.reset();
    }
    SourceControl control{std::make_shared<Controls>(volume),
                          std::make_shared<std::atomic<std::size_t>>(1)};
    add_(wrap(std::move(source), volume, control));
    control_ = std::move(control);
}

audio::SeekResult SingleSourceSink::try_seek(std::chrono::nanoseconds pos) {
    if (!control_) {
        return {};
    }
    Controls& controls = *control_->controls;
    SeekOrder order{pos, {}};
    auto answer = order.feedback.get_future();
    controls.post_seek(std::move(order));
    if (control_->sound_count->load() == 0) {
        return {};  // ended: the order stays posted and is never carried out
    }
    if (answer.wait_for(seek_timeout_) != std::future_status::ready) {
        controls.withdraw_seek();
        return {};
    }
    try {
        audio::SeekResult result = answer.get();
        controls.set_position(pos);
        return result;
    } catch (const std::future_error&) {
        controls.withdraw_seek();  // closed without an answer
        return {};
    }
}

}  // namespace velmora::single_source_sink
