#include "interruption/cork_listener.hpp"

#include <pulse/pulseaudio.h>

#include <cstring>
#include <vector>

#include "logging/logger.hpp"

namespace velmora::interruption {
namespace {

constexpr pa_sample_spec kSilenceSpec{PA_SAMPLE_S16LE, 48000, 1};
// A long buffer: the stream is silent, so it only needs to wake rarely.
constexpr std::uint32_t kBufferMs = 500;

auto logger() {
    return logging::logger("interruption");
}

}  // namespace

struct CorkListener::State {
    Callback callback;
    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    std::vector<std::uint8_t> silence;

    ~State() {
        if (mainloop) {
            pa_threaded_mainloop_stop(mainloop);
        }
        if (stream) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_event_callback(stream, nullptr, nullptr);
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (mainloop) {
            pa_threaded_mainloop_free(mainloop);
        }
    }

    static void on_context_state(pa_context*, void* self) {
        pa_threaded_mainloop_signal(static_cast<State*>(self)->mainloop, 0);
    }

    static void on_stream_state(pa_stream*, void* self) {
        pa_threaded_mainloop_signal(static_cast<State*>(self)->mainloop, 0);
    }

    static void on_write(pa_stream* stream, std::size_t bytes, void* self) {
        auto& silence = static_cast<State*>(self)->silence;
        while (bytes > 0) {
            const std::size_t chunk = std::min(bytes, silence.size());
            pa_stream_write(stream, silence.data(), chunk, nullptr, 0, PA_SEEK_RELATIVE);
            bytes -= chunk;
        }
    }

    // The stream obeys the request as well: the server sends the uncork
    // request only to streams that are corked.
    static void on_event(pa_stream* stream, const char* name, pa_proplist*, void* self) {
        const auto& callback = static_cast<State*>(self)->callback;
        const bool cork = std::strcmp(name, PA_STREAM_EVENT_REQUEST_CORK) == 0;
        if (!cork && std::strcmp(name, PA_STREAM_EVENT_REQUEST_UNCORK) != 0) {
            return;
        }
        if (pa_operation* op = pa_stream_cork(stream, cork ? 1 : 0, nullptr, nullptr)) {
            pa_operation_unref(op);
        }
        callback(cork);
    }

    // With the main loop locked: waits until the context is ready or failed.
    bool connect_context() {
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Velmora");
        context =
            pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop), "Velmora", props);
        pa_proplist_free(props);
        if (!context) {
            return false;
        }
        pa_context_set_state_callback(context, &State::on_context_state, this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return false;
        }
        for (;;) {
            const auto state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                return true;
            }
            if (!PA_CONTEXT_IS_GOOD(state)) {
                return false;
            }
            pa_threaded_mainloop_wait(mainloop);
        }
    }

    // With the main loop locked: opens the silent stream of role "music".
    bool open_stream() {
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
        pa_proplist_sets(props, PA_PROP_MEDIA_NAME, "Velmora session");
        stream =
            pa_stream_new_with_proplist(context, "Velmora session", &kSilenceSpec, nullptr, props);
        pa_proplist_free(props);
        if (!stream) {
            return false;
        }
        silence.assign(pa_usec_to_bytes(kBufferMs * PA_USEC_PER_MSEC, &kSilenceSpec), 0);
        pa_stream_set_state_callback(stream, &State::on_stream_state, this);
        pa_stream_set_event_callback(stream, &State::on_event, this);
        pa_stream_set_write_callback(stream, &State::on_write, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(silence.size());
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(silence.size() / 4);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        if (pa_stream_connect_playback(stream, nullptr, &attr, PA_STREAM_NOFLAGS, nullptr,
                                       nullptr) < 0) {
            return false;
        }
        for (;;) {
            const auto state = pa_stream_get_state(stream);
            if (state == PA_STREAM_READY) {
                return true;
            }
            if (!PA_STREAM_IS_GOOD(state)) {
                return false;
            }
            pa_threaded_mainloop_wait(mainloop);
        }
    }

    std::string last_error() const {
        return context ? pa_strerror(pa_context_errno(context)) : "no context";
    }
};

std::unique_ptr<CorkListener> CorkListener::start(Callback callback) {
    auto state = std::make_unique<State>();
    state->callback = std::move(callback);
    state->mainloop = pa_threaded_mainloop_new();
    if (!state->mainloop || pa_threaded_mainloop_start(state->mainloop) < 0) {
        logger()->error("Failed to start the sound server listener");
        return nullptr;
    }
    pa_threaded_mainloop_lock(state->mainloop);
    const bool connected = state->connect_context();
    const bool opened = connected && state->open_stream();
    const std::string failure = opened ? std::string() : state->last_error();
    pa_threaded_mainloop_unlock(state->mainloop);
    if (!connected) {
        logger()->warn("Sound server not reachable, cork requests are not followed: {}", failure);
        return nullptr;
    }
    if (!opened) {
        logger()->error("Failed to open the session stream: {}", failure);
        return nullptr;
    }
    return std::unique_ptr<CorkListener>(new CorkListener(std::move(state)));
}

CorkListener::CorkListener(std::unique_ptr<State> state) : state_(std::move(state)) {}

CorkListener::~CorkListener() = default;

}  // namespace velmora::interruption
