#include "audio/pulse_host.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/logger.hpp"
#include "runtime/futex_word.hpp"

namespace velmora::audio {
namespace {

constexpr auto kFirstBackoff = std::chrono::milliseconds(100);
constexpr auto kLongestBackoff = std::chrono::seconds(5);

// Session streams are silent: a long buffer wakes them rarely.
constexpr pa_sample_spec kSilenceSpec{PA_SAMPLE_S16LE, 48000, 1};
constexpr pa_usec_t kSessionBufferUsec = 2'000'000;

// A stream's buffer is refilled in quarters (see PulseStream::start_locked).
constexpr std::uint32_t kRequestsPerBuffer = 4;

std::string pulse_error(pa_context* context) {
    return context != nullptr ? pa_strerror(pa_context_errno(context)) : "not connected";
}

// Holds the main-loop lock for a scope.
class LoopLock {
  public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

  private:
    pa_threaded_mainloop* loop_;
};

DeviceConfig config_of(const pa_sample_spec& sample_spec) {
    DeviceConfig config;
    config.channels = sample_spec.channels;
    config.sample_rate = sample_spec.rate;
    config.buffer_size = std::nullopt;  // the server sizes its buffers itself
    config.sample_format = SampleFormat::F32;
    return config;
}

HostDevice output_device(const pa_sink_info& sink) {
    HostDevice device;
    device.name = std::string(sink.description != nullptr ? sink.description : sink.name);
    device.handle = sink.name;
    device.default_output_config = config_of(sink.sample_spec);
    return device;
}

HostDevice input_device(const pa_source_info& source) {
    HostDevice device;
    device.name = std::string(source.description != nullptr ? source.description : source.name);
    device.handle = source.name;
    device.default_output_config = error("The device has no outputs");
    return device;
}

// What an info-list callback collects until the list ends.
struct Collected {
    pa_threaded_mainloop* loop = nullptr;
    std::vector<HostDevice> items;
    bool failed = false;
};

template <class Info, HostDevice (*Convert)(const Info&)>
void collect(pa_context* /*context*/, const Info* info, int eol, void* userdata) {
    auto* collected = static_cast<Collected*>(userdata);
    if (eol < 0) {
        collected->failed = true;
    } else if (eol == 0 && info != nullptr) {
        collected->items.push_back(Convert(*info));
    }
    if (eol != 0) {
        pa_threaded_mainloop_signal(collected->loop, 0);
    }
}

void drop(pa_operation* operation) {
    if (operation != nullptr) {
        pa_operation_unref(operation);
    }
}

// With the loop locked: no callback reaches the owner any more, and the
// stream leaves the server.
void release(pa_stream*& stream) {
    if (stream == nullptr) {
        return;
    }
    pa_stream_set_event_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_moved_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        pa_stream_disconnect(stream);
    }
    pa_stream_unref(stream);
    stream = nullptr;
}

class PulseStream;
class PulseSession;

// VELMORA_AUDIO_LATENCY_MS, when it holds a number of milliseconds in range.
std::chrono::milliseconds latency_setting() {
    const char* text = std::getenv("VELMORA_AUDIO_LATENCY_MS");
    if (text == nullptr || *text == '\0') {
        return kDefaultTargetLatency;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 10 || value > 2000) {
        logger()->warn(
            "Ignoring VELMORA_AUDIO_LATENCY_MS={}: not a number of milliseconds "
            "from 10 to 2000",
            text);
        return kDefaultTargetLatency;
    }
    return std::chrono::milliseconds(value);
}

}  // namespace

// Shared by the host, its streams and the watcher thread. Fields marked
// "loop" are guarded by the main-loop lock (which main-loop callbacks hold).
struct PulseHost::Core {
    PulseHostOptions options;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;      // loop
    bool context_ready = false;         // loop
    std::vector<PulseStream*> streams;  // loop
    // Changed with both session_mutex and the loop lock held; read with either.
    std::mutex session_mutex;
    std::vector<PulseSession*> sessions;

    // Raised by main-loop callbacks, taken by the watcher.
    runtime::FutexWord bell;
    std::atomic<bool> stopping{false};
    std::atomic<bool> connection_lost{false};
    std::atomic<bool> changed{false};
    std::atomic<bool> cork_wanted{false};
    std::atomic<bool> session_request{false};

    std::mutex listener_mutex;
    HostListener listener;  // guarded by listener_mutex
    std::thread watcher;

    ~Core();

    // Opens a context and waits until it is ready; with the loop locked.
    Status connect_locked();
    void disconnect_locked();
    void raise(std::atomic<bool>& flag) {
        flag.store(true, std::memory_order_release);
        bell.ring();
    }
    void watch();
    void reconnect();
    void cork_idle_streams();
    void pass_session_requests();
    void tell_listener();

    static void on_context_state(pa_context* context, void* self);
    static void on_subscription(pa_context* context, pa_subscription_event_type_t type,
                                std::uint32_t index, void* self);

    // Waits, with the loop locked, until `operation` is done.
    void wait_for(pa_operation* operation) const {
        if (operation == nullptr) {
            return;
        }
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING &&
               PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
            pa_threaded_mainloop_wait(loop);
        }
        pa_operation_unref(operation);
    }
};

namespace {

// A playback stream on the host's connection; the main-loop thread renders.
class PulseStream : public OutputStream {
  public:
    PulseStream(std::shared_ptr<PulseHost::Core> core, OutputConfig config, RenderCallback render,
                StreamHooks hooks)
        : core_(std::move(core)),
          config_(config),
          render_(std::move(render)),
          hooks_(std::move(hooks)) {}

    ~PulseStream() override {
        LoopLock lock(core_->loop);
        auto& streams = core_->streams;
        streams.erase(std::remove(streams.begin(), streams.end(), this), streams.end());
        release_locked();
    }
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    OutputConfig config() const override { return config_; }
    bool lost() const override { return lost_.load(std::memory_order_acquire); }

    void resume(bool flush) override {
        LoopLock lock(core_->loop);
        idle_frames_ = 0;
        cork_requested_ = false;
        if (stream_ == nullptr || lost() || pa_stream_get_state(stream_) != PA_STREAM_READY) {
            return;
        }
        if (corked_) {
            // What the server still holds was rendered before the stream
            // went idle: the new sound goes first.
            corked_ = false;
            flush = true;
            drop(pa_stream_cork(stream_, 0, nullptr, nullptr));
        }
        if (flush) {
            drop(pa_stream_flush(stream_, nullptr, nullptr));
        }
    }

    // With the loop locked: opens the stream and waits until it plays.
    Status start_locked(const std::string& handle) {
        const pa_sample_spec sample_spec{PA_SAMPLE_FLOAT32NE, config_.sample_rate,
                                         static_cast<std::uint8_t>(config_.channels)};
        if (config_.channels == 0 || config_.channels > PA_CHANNELS_MAX ||
            pa_sample_spec_valid(&sample_spec) == 0) {
            return error("Invalid stream configuration: " + std::to_string(config_.channels) +
                         " channels at " + std::to_string(config_.sample_rate) + " Hz");
        }
        if (config_.sample_format != SampleFormat::F32) {
            return error("Unsupported sample format: " + to_string(config_.sample_format));
        }
        pa_context* context = core_->context;
        if (context == nullptr || !core_->context_ready) {
            return error("Failed to connect stream: not connected to the sound server");
        }
        frame_bytes_ = pa_frame_size(&sample_spec);
        cork_after_frames_ = static_cast<std::size_t>(core_->options.cork_after.count()) *
                             config_.sample_rate / 1000;
        follows_default_ = handle.empty();
        pa_channel_map map;
        pa_channel_map_init_extend(&map, sample_spec.channels, PA_CHANNEL_MAP_DEFAULT);

        stream_ = pa_stream_new(context, "Velmora", &sample_spec, &map);
        if (stream_ == nullptr) {
            return error("Failed to create stream: " + pulse_error(context));
        }
        core_->streams.push_back(this);
        pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
        pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);
        pa_stream_set_moved_callback(stream_, &PulseStream::on_moved, this);

        const auto latency_usec =
            static_cast<pa_usec_t>(core_->options.target_latency.count()) * PA_USEC_PER_MSEC;
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.prebuf = static_cast<std::uint32_t>(-1);
        attributes.fragsize = static_cast<std::uint32_t>(-1);
        const auto target =
            static_cast<std::uint32_t>(pa_usec_to_bytes(latency_usec, &sample_spec));
        // The server gives the device (tlength - 2 × minreq) / 2 of the
        // latency and keeps the rest queued for the stream; a minreq of half
        // the buffer or more leaves the device nothing, and the server then
        // runs it at its shortest latency, waking thousands of times a
        // second. Asked for in quarters, the device gets a quarter.
        if (config_.buffer_frames) {
            attributes.minreq = static_cast<std::uint32_t>(*config_.buffer_frames * frame_bytes_);
            attributes.tlength = std::max(attributes.minreq * kRequestsPerBuffer, target);
        } else {
            attributes.minreq = target / kRequestsPerBuffer;
            attributes.tlength = target;
        }
        // A stream on a named sink stays there: the server's rescue policy
        // must never carry one zone's music onto another zone's speakers.
        auto flags = PA_STREAM_ADJUST_LATENCY | PA_STREAM_NO_REMAP_CHANNELS;
        if (!follows_default_) {
            flags |= PA_STREAM_DONT_MOVE;
        }
        if (pa_stream_connect_playback(stream_, follows_default_ ? nullptr : handle.c_str(),
                                       &attributes, static_cast<pa_stream_flags_t>(flags), nullptr,
                                       nullptr) < 0) {
            return error("Failed to connect stream: " + pulse_error(context));
        }
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) {
                return {};
            }
            if (!PA_STREAM_IS_GOOD(state)) {
                return error("Failed to connect stream: " + pulse_error(context));
            }
            pa_threaded_mainloop_wait(core_->loop);
        }
    }

    // Watcher, with the loop locked: corks the stream when it still asks to be.
    void cork_if_requested_locked() {
        if (!cork_requested_ || corked_ || stream_ == nullptr ||
            pa_stream_get_state(stream_) != PA_STREAM_READY) {
            return;
        }
        corked_ = true;
        drop(pa_stream_cork(stream_, 1, nullptr, nullptr));
    }

    // Watcher, with the loop locked: a stream lost while it still plays
    // (moved away) falls silent at once.
    void silence_if_lost_locked() {
        if (lost() && stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY &&
            !corked_) {
            corked_ = true;
            drop(pa_stream_cork(stream_, 1, nullptr, nullptr));
        }
    }

    void mark_lost() { lost_.store(true, std::memory_order_release); }

  private:
    void release_locked() { release(stream_); }

    static void on_state(pa_stream* stream, void* self) {
        auto& owner = *static_cast<PulseStream*>(self);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
            owner.mark_lost();
            owner.core_->raise(owner.core_->changed);
        }
        pa_threaded_mainloop_signal(owner.core_->loop, 0);
    }

    // Only a stream that follows the default may move; any other that moves
    // (another client moved it) plays on the wrong speakers: lost.
    static void on_moved(pa_stream* /*stream*/, void* self) {
        auto& owner = *static_cast<PulseStream*>(self);
        if (!owner.follows_default_) {
            owner.mark_lost();
            owner.core_->raise(owner.core_->changed);
        }
    }

    // The audio thread: the server asks for `requested` bytes.
    static void on_write(pa_stream* stream, std::size_t requested, void* self) {
        auto& owner = *static_cast<PulseStream*>(self);
        std::size_t rendered = 0;
        while (requested >= owner.frame_bytes_) {
            void* data = nullptr;
            std::size_t bytes = requested;
            if (pa_stream_begin_write(stream, &data, &bytes) < 0 || data == nullptr) {
                break;
            }
            bytes = std::min(bytes, requested);
            bytes -= bytes % owner.frame_bytes_;
            if (bytes == 0) {
                pa_stream_cancel_write(stream);
                break;
            }
            try {
                owner.render_(static_cast<float*>(data), bytes / owner.frame_bytes_);
            } catch (...) {
                std::memset(data, 0, bytes);  // a failing render plays silence
            }
            pa_stream_write(stream, data, bytes, nullptr, 0, PA_SEEK_RELATIVE);
            requested -= bytes;
            rendered += bytes / owner.frame_bytes_;
        }
        owner.note_idle(rendered);
    }

    // The audio thread: counts idle audio; past the limit the watcher is
    // asked to cork the stream (corking needs calls the audio thread avoids).
    void note_idle(std::size_t frames) {
        if (!hooks_.idle || !hooks_.idle()) {
            idle_frames_ = 0;
            return;
        }
        idle_frames_ += frames;
        if (idle_frames_ >= cork_after_frames_ && !cork_requested_ && !corked_) {
            cork_requested_ = true;
            core_->raise(core_->cork_wanted);
        }
    }

    std::shared_ptr<PulseHost::Core> core_;
    OutputConfig config_;
    RenderCallback render_;
    StreamHooks hooks_;
    pa_stream* stream_ = nullptr;  // loop
    std::size_t frame_bytes_ = 0;
    std::size_t cork_after_frames_ = 0;
    bool follows_default_ = false;
    // All loop (the audio thread runs with the loop lock held).
    std::size_t idle_frames_ = 0;
    bool cork_requested_ = false;
    bool corked_ = false;
    std::atomic<bool> lost_{false};
};

// A silent stream of role "music" that hears cork requests.
class PulseSession : public SessionStream {
  public:
    PulseSession(std::shared_ptr<PulseHost::Core> core, std::function<void(bool)> on_request)
        : core_(std::move(core)), on_request_(std::move(on_request)) {}

    ~PulseSession() override {
        std::lock_guard sessions_lock(core_->session_mutex);
        LoopLock lock(core_->loop);
        auto& sessions = core_->sessions;
        sessions.erase(std::remove(sessions.begin(), sessions.end(), this), sessions.end());
        release_locked();
    }
    PulseSession(const PulseSession&) = delete;
    PulseSession& operator=(const PulseSession&) = delete;

    // With the loop locked, on a ready context: (re)opens the stream. Does
    // not wait; a failure shows in the stream's state.
    void open_locked() {
        release_locked();
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
        pa_proplist_sets(props, PA_PROP_MEDIA_NAME, "Velmora session");
        stream_ = pa_stream_new_with_proplist(core_->context, "Velmora session", &kSilenceSpec,
                                              nullptr, props);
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
        (void)pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_NOFLAGS, nullptr,
                                         nullptr);
    }

    // With the loop locked: waits until the stream plays or failed.
    bool wait_ready_locked() {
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

    // Watcher: hands the requests that arrived to the owner, in order of
    // their last value (a cork and its uncork in one wake-up both go).
    void pass_requests() {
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

  private:
    static constexpr int kCork = 1;
    static constexpr int kUncork = 2;
    static constexpr int kUncorkAfterCork = 4;

    void release_locked() { release(stream_); }

    static void on_state(pa_stream* /*stream*/, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseSession*>(self)->core_->loop, 0);
    }

    static void on_write(pa_stream* stream, std::size_t bytes, void* self) {
        const auto& silence = static_cast<PulseSession*>(self)->silence_;
        while (bytes > 0 && !silence.empty()) {
            const std::size_t chunk = std::min(bytes, silence.size());
            pa_stream_write(stream, silence.data(), chunk, nullptr, 0, PA_SEEK_RELATIVE);
            bytes -= chunk;
        }
    }

    // The stream obeys the request itself (the server sends the uncork
    // request only to corked streams) and leaves the rest to the watcher.
    static void on_event(pa_stream* stream, const char* name, pa_proplist* /*props*/, void* self) {
        auto& owner = *static_cast<PulseSession*>(self);
        const bool cork = std::strcmp(name, PA_STREAM_EVENT_REQUEST_CORK) == 0;
        if (!cork && std::strcmp(name, PA_STREAM_EVENT_REQUEST_UNCORK) != 0) {
            return;
        }
        drop(pa_stream_cork(stream, cork ? 1 : 0, nullptr, nullptr));
        if (cork) {
            owner.pending_.store(kCork, std::memory_order_release);
        } else {
            const int seen = owner.pending_.load(std::memory_order_acquire);
            owner.pending_.store((seen & kCork) != 0 ? kCork | kUncorkAfterCork : kUncork,
                                 std::memory_order_release);
        }
        owner.core_->raise(owner.core_->session_request);
    }

    std::shared_ptr<PulseHost::Core> core_;
    std::function<void(bool)> on_request_;
    pa_stream* stream_ = nullptr;  // loop
    std::vector<std::uint8_t> silence_;
    std::atomic<int> pending_{0};
};

}  // namespace

// ---- the connection and its watcher ------------------------------------------

PulseHost::Core::~Core() {
    stopping.store(true);
    bell.ring();
    if (watcher.joinable()) {
        watcher.join();
    }
    if (loop == nullptr) {
        return;
    }
    {
        LoopLock lock(loop);
        disconnect_locked();
    }
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
}

void PulseHost::Core::on_context_state(pa_context* context, void* self) {
    auto& core = *static_cast<Core*>(self);
    if (context == core.context && core.context_ready &&
        !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
        core.context_ready = false;
        core.raise(core.connection_lost);
    }
    pa_threaded_mainloop_signal(core.loop, 0);
}

// Sinks that come or go, and a new default sink (a server change), are what
// the listener needs; a sink's own changes (volume, suspension) are not.
void PulseHost::Core::on_subscription(pa_context* /*context*/, pa_subscription_event_type_t type,
                                      std::uint32_t /*index*/, void* self) {
    auto& core = *static_cast<Core*>(self);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER ||
        (facility == PA_SUBSCRIPTION_EVENT_SINK && kind != PA_SUBSCRIPTION_EVENT_CHANGE)) {
        core.raise(core.changed);
    }
}

void PulseHost::Core::disconnect_locked() {
    context_ready = false;
    if (context == nullptr) {
        return;
    }
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
        pa_context_disconnect(context);
    }
    pa_context_unref(context);
    context = nullptr;
}

Status PulseHost::Core::connect_locked() {
    disconnect_locked();
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), options.application_name.c_str());
    if (context == nullptr) {
        return error("Failed to create the PulseAudio context");
    }
    pa_context_set_state_callback(context, &Core::on_context_state, this);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return error("Failed to connect to PulseAudio: " + pulse_error(context));
    }
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) {
            break;
        }
        if (!PA_CONTEXT_IS_GOOD(state)) {
            return error("Failed to connect to PulseAudio: " + pulse_error(context));
        }
        pa_threaded_mainloop_wait(loop);
    }
    context_ready = true;
    pa_context_set_subscribe_callback(context, &Core::on_subscription, this);
    drop(pa_context_subscribe(context,
                              static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                                  PA_SUBSCRIPTION_MASK_SERVER),
                              nullptr, nullptr));
    for (PulseSession* session : sessions) {
        session->open_locked();
    }
    return {};
}

// The watcher sleeps on the bell until a main-loop callback raises a flag.
void PulseHost::Core::watch() {
    while (!stopping.load()) {
        const std::uint32_t seen = bell.value();
        if (connection_lost.exchange(false)) {
            reconnect();
            continue;
        }
        if (cork_wanted.exchange(false)) {
            cork_idle_streams();
        }
        if (session_request.exchange(false)) {
            pass_session_requests();
        }
        if (changed.exchange(false)) {
            {
                LoopLock lock(loop);
                for (PulseStream* stream : streams) {
                    stream->silence_if_lost_locked();
                }
            }
            tell_listener();
        }
        if (!stopping.load() && !connection_lost.load() && !cork_wanted.load() &&
            !session_request.load() && !changed.load()) {
            bell.wait(seen);
        }
    }
}

void PulseHost::Core::reconnect() {
    {
        LoopLock lock(loop);
        for (PulseStream* stream : streams) {
            stream->mark_lost();
        }
    }
    logger()->warn("Lost the connection to the sound server; reconnecting");
    tell_listener();
    auto backoff = std::chrono::duration_cast<std::chrono::nanoseconds>(kFirstBackoff);
    while (!stopping.load()) {
        Status connected;
        {
            LoopLock lock(loop);
            connected = connect_locked();
        }
        if (connected) {
            logger()->info("Reconnected to the sound server");
            changed.store(false);
            tell_listener();
            return;
        }
        const std::uint32_t seen = bell.value();
        if (stopping.load()) {
            return;
        }
        bell.wait(seen, backoff);
        backoff = std::min<std::chrono::nanoseconds>(backoff * 2, kLongestBackoff);
    }
}

void PulseHost::Core::cork_idle_streams() {
    LoopLock lock(loop);
    for (PulseStream* stream : streams) {
        stream->cork_if_requested_locked();
    }
}

void PulseHost::Core::pass_session_requests() {
    std::lock_guard lock(session_mutex);  // a session is not removed meanwhile
    for (PulseSession* session : sessions) {
        session->pass_requests();
    }
}

void PulseHost::Core::tell_listener() {
    std::lock_guard lock(listener_mutex);
    if (listener) {
        try {
            listener();
        } catch (const std::exception& failure) {
            logger()->error("Sound server listener failed: {}", failure.what());
        }
    }
}

// ---- the host --------------------------------------------------------------------

Result<std::unique_ptr<PulseHost>> PulseHost::connect(std::string application_name) {
    PulseHostOptions options;
    options.application_name = std::move(application_name);
    return connect(std::move(options));
}

Result<std::unique_ptr<PulseHost>> PulseHost::connect(PulseHostOptions options) {
    auto core = std::make_shared<Core>();
    core->options = std::move(options);
    core->loop = pa_threaded_mainloop_new();
    if (core->loop == nullptr) {
        return error("Failed to create the PulseAudio main loop");
    }
    if (pa_threaded_mainloop_start(core->loop) < 0) {
        pa_threaded_mainloop_free(core->loop);
        core->loop = nullptr;
        return error("Failed to start the PulseAudio main loop");
    }
    {
        LoopLock lock(core->loop);
        if (auto connected = core->connect_locked(); !connected) {
            return error(connected.error());
        }
    }
    core->watcher = std::thread([raw = core.get()] { raw->watch(); });
    return std::unique_ptr<PulseHost>(new PulseHost(std::move(core)));
}

std::shared_ptr<PulseHost> PulseHost::shared() {
    static std::mutex mutex;
    static std::weak_ptr<PulseHost> current;
    std::lock_guard lock(mutex);
    if (auto host = current.lock()) {
        return host;
    }
    PulseHostOptions options;
    options.target_latency = latency_setting();
    auto connected = connect(std::move(options));
    if (!connected) {
        logger()->warn("Sound server not reachable: {}", connected.error());
        return nullptr;
    }
    std::shared_ptr<PulseHost> host(std::move(connected).value());
    current = host;
    return host;
}

PulseHost::PulseHost(std::shared_ptr<Core> core) : core_(std::move(core)) {}

PulseHost::~PulseHost() {
    set_listener(nullptr);
}

bool PulseHost::connected() const {
    LoopLock lock(core_->loop);
    return core_->context_ready;
}

void PulseHost::set_listener(HostListener listener) {
    std::lock_guard lock(core_->listener_mutex);
    core_->listener = std::move(listener);
}

Result<std::vector<HostDevice>> PulseHost::devices() {
    Collected sinks{core_->loop, {}, false};
    Collected sources{core_->loop, {}, false};
    {
        LoopLock lock(core_->loop);
        pa_context* context = core_->context;
        if (context == nullptr || !core_->context_ready) {
            return error("Failed to list PulseAudio devices: not connected");
        }
        core_->wait_for(
            pa_context_get_sink_info_list(context, &collect<pa_sink_info, &output_device>, &sinks));
        core_->wait_for(pa_context_get_source_info_list(
            context, &collect<pa_source_info, &input_device>, &sources));
        if (sinks.failed || sources.failed || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
            return error("Failed to list PulseAudio devices: " + pulse_error(context));
        }
    }
    std::vector<HostDevice> all = std::move(sinks.items);
    std::move(sources.items.begin(), sources.items.end(), std::back_inserter(all));
    return all;
}

std::optional<HostDevice> PulseHost::default_device() {
    struct Query {
        pa_threaded_mainloop* loop;
        std::string default_sink;
    } query{core_->loop, {}};
    Collected sink{core_->loop, {}, false};
    LoopLock lock(core_->loop);
    if (core_->context == nullptr || !core_->context_ready) {
        return std::nullopt;
    }
    core_->wait_for(pa_context_get_server_info(
        core_->context,
        [](pa_context* /*context*/, const pa_server_info* info, void* userdata) {
            auto* q = static_cast<Query*>(userdata);
            if (info != nullptr && info->default_sink_name != nullptr) {
                q->default_sink = info->default_sink_name;
            }
            pa_threaded_mainloop_signal(q->loop, 0);
        },
        &query));
    if (query.default_sink.empty()) {
        return std::nullopt;
    }
    core_->wait_for(pa_context_get_sink_info_by_name(
        core_->context, query.default_sink.c_str(), &collect<pa_sink_info, &output_device>, &sink));
    if (sink.items.empty()) {
        return std::nullopt;
    }
    return std::move(sink.items.front());
}

Result<std::unique_ptr<OutputStream>> PulseHost::open_stream(const std::string& handle,
                                                             OutputConfig config,
                                                             RenderCallback render,
                                                             StreamHooks hooks) {
    auto stream = std::make_unique<PulseStream>(core_, config, std::move(render), std::move(hooks));
    {
        LoopLock lock(core_->loop);
        if (auto started = stream->start_locked(handle); !started) {
            stream->mark_lost();
            return error(started.error());  // the stream is released with the lock taken again
        }
    }
    return std::unique_ptr<OutputStream>(std::move(stream));
}

std::unique_ptr<SessionStream> PulseHost::open_session_stream(
    std::function<void(bool cork)> on_request) {
    auto session = std::make_unique<PulseSession>(core_, std::move(on_request));
    std::lock_guard sessions_lock(core_->session_mutex);
    LoopLock lock(core_->loop);
    core_->sessions.push_back(session.get());
    if (core_->context_ready) {
        session->open_locked();
        if (!session->wait_ready_locked()) {
            logger()->error("Failed to open the session stream: {}", pulse_error(core_->context));
        }
    }
    return session;
}

}  // namespace velmora::audio
