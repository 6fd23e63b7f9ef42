#include "audio/pulse_session.hpp"

#include <algorithm>
#include <cstring>

namespace velmora::audio::pulse {
namespace {

// Session streams are silent: a long buffer wakes them rarely.
constexpr pa_sample_spec kSilenceSpec{PA_SAMPLE_S16LE, 48000, 1};
constexpr pa_usec_t kSessionBufferUsec = 2'000'000;

}  // namespace

PulseSession::PulseSession(std::shared_ptr<PulseHost::Core> core,
                           std::function<void(bool)> on_request)
    : core_(std::move(core)), on_request_(std::move(on_request)) {}

PulseSession::~PulseSession() {
    std::lock_guard sessions_lock(core_->session_mutex);
    LoopLock lock(core_->loop);
    auto& sessions = core_->sessions;
    sessions.erase(std::remove(sessions.begin(), sessions.end(), this), sessions.end());
    release_locked();
}

void PulseSession::open_locked() {
    release_locked();
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, "Velmora session");
    stream_ = pa_stream_new_with_proplist(core_->context, "Velmora session", &kSilenceSpec, nullptr,
                                          props);
    pa_proplist_free(props);
    if (stream_ == nullptr) {
        return;
    }
    silence_.assign(pa_usec_to_bytes(kSessionBufferUsec, &kSilenceSpec), 0);
    pa_stream_set_event_callback(stream_, &PulseSession::on_event, this);
    pa_stream_set_write_callback(stream_, &PulseSession::on_write, this);
    pa_stream_set_state_callback(stream_, &PulseSession::on_state, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(silence_.size());
    attr.prebuf = static_cast<std::uint32_t>(-1);
    // A quarter, as for music: half would leave the device no latency.
    attr.minreq = static_cast<std::uint32_t>(silence_.size() / kRequestsPerBuffer);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    (void)pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_NOFLAGS, nullptr, nullptr);
}

bool PulseSession::wait_ready_locked() {
    while (stream_ != nullptr) {
        const auto state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY) {
            return true;
        }
        if (!PA_STREAM_IS_GOOD(state)) {
            return false;
        }
        pa_threaded_mainloop_wait(core_->loop);
    }
    return false;
}

void PulseSession::pass_requests() {
    const int requests = pending_.exchange(0, std::memory_order_acq_rel);
    if ((requests & kCork) != 0 && (requests & kUncorkAfterCork) == 0) {
        on_request_(true);
    } else if ((requests & kCork) != 0) {
        on_request_(true);
        on_request_(false);
    } else if ((requests & kUncork) != 0) {
        on_request_(false);
    }
}

void PulseSession::on_state(pa_stream* /*stream*/, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseSession*>(self)->core_->loop, 0);
}

void PulseSession::on_write(pa_stream* stream, std::size_t bytes, void* self) {
    const auto& silence = static_cast<PulseSession*>(self)->silence_;
    while (bytes > 0 && !silence.empty()) {
        const std::size_t chunk = std::min(bytes, silence.size());
        pa_stream_write(stream, silence.data(), chunk, nullptr, 0, PA_SEEK_RELATIVE);
        bytes -= chunk;
    }
}

void PulseSession::release_locked() {
    forget_check_locked();
    release(stream_);
}

void PulseSession::forget_check_locked() {
    if (check_ != nullptr) {
        pa_operation_cancel(check_);
        pa_operation_unref(check_);
        check_ = nullptr;
    }
}

// The stream obeys the request itself (the server sends the uncork
// request only to corked streams) and leaves the rest to the watcher.
void PulseSession::on_event(pa_stream* /*stream*/, const char* name, pa_proplist* /*props*/,
                            void* self) {
    auto& owner = *static_cast<PulseSession*>(self);
    const bool cork = std::strcmp(name, PA_STREAM_EVENT_REQUEST_CORK) == 0;
    if (!cork && std::strcmp(name, PA_STREAM_EVENT_REQUEST_UNCORK) != 0) {
        return;
    }
    owner.obey_locked(cork);
}

// A call that ends before our cork reaches the server gets no uncork request:
// the server sends one only to a corked stream, and unmutes the others. So
// after our cork the server is asked whether it still holds the stream muted
// (it answers after carrying out the cork: one connection keeps the order);
// unmuted, the interruption is over. An uncork request that comes meanwhile
// settles it, and the question is dropped.
void PulseSession::obey_locked(bool cork) {
    forget_check_locked();
    drop(pa_stream_cork(stream_, cork ? 1 : 0, nullptr, nullptr));
    if (cork) {
        check_released_ = false;
        check_ = pa_context_get_sink_input_info(core_->context, pa_stream_get_index(stream_),
                                                &PulseSession::on_check, this);
        pending_.store(kCork, std::memory_order_release);
    } else {
        const int seen = pending_.load(std::memory_order_acquire);
        pending_.store((seen & kCork) != 0 ? kCork | kUncorkAfterCork : kUncork,
                       std::memory_order_release);
    }
    core_->raise(core_->session_request);
}

void PulseSession::on_check(pa_context* /*context*/, const pa_sink_input_info* info, int eol,
                            void* self) {
    auto& owner = *static_cast<PulseSession*>(self);
    if (info != nullptr) {
        owner.check_released_ = info->mute == 0;
        return;
    }
    pa_operation_unref(owner.check_);
    owner.check_ = nullptr;
    if (eol > 0 && owner.check_released_) {
        owner.obey_locked(false);
    }
}

}  // namespace velmora::audio::pulse
