// The connection to the sound server and its watcher thread: connecting,
// reconnecting with backoff, and carrying out what main-loop callbacks raise.

#include "audio/pulse_core.hpp"

#include <algorithm>
#include <chrono>
#include <exception>

#include "audio/logger.hpp"
#include "audio/pulse_session.hpp"
#include "audio/pulse_stream.hpp"

namespace velmora::audio {
namespace pulse {

// Reads the context's last error, so call it before that context is released. A null context gives
// a fixed text.
std::string pulse_error(pa_context* context) {
    return context != nullptr ? pa_strerror(pa_context_errno(context)) : "not connected";
}

// Null means the request was never issued, so there is no reference to give back. Dropping the
// reference does not cancel the request.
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
    // Callbacks go first because disconnecting changes the stream's state, which would otherwise
    // call into an owner that may be half destroyed.
    pa_stream_set_event_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_moved_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        pa_stream_disconnect(stream);
    }
    pa_stream_unref(stream);
    // The caller's pointer is cleared through the reference, so a second release does nothing.
    stream = nullptr;
}

}  // namespace pulse

namespace {

constexpr auto kFirstBackoff = std::chrono::milliseconds(100);
constexpr auto kLongestBackoff = std::chrono::seconds(5);

}  // namespace

using pulse::drop;
using pulse::LoopLock;
using pulse::pulse_error;
using pulse::PulseSession;
using pulse::PulseStream;

// The order matters: the watcher uses the loop and the context, so it is joined before either
// goes. It must not run on the watcher thread, which cannot join itself. When connect() gave up
// early there may be no watcher or no loop, hence the two checks.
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
    // The lock has to be free here, since stopping waits for the loop thread, which needs that
    // lock to finish.
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
}

void PulseHost::Core::on_context_state(pa_context* context, void* self) {
    auto& core = *static_cast<Core*>(self);
    // Only the loss of a connection that was ready counts. A failure while still connecting is
    // seen by connect_locked() itself, and clearing context_ready makes one loss raise the flag
    // once.
    if (context == core.context && core.context_ready &&
        !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
        core.context_ready = false;
        core.raise(core.connection_lost);
    }
    // Signalled on every state change, good or bad, because connect_locked() and wait_for() both
    // sleep until they can look at the state again.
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
    // With the callbacks removed first, a deliberate disconnect is not reported as a lost
    // connection.
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
        pa_context_disconnect(context);
    }
    pa_context_unref(context);
    context = nullptr;
}

// Starts from a clean slate by dropping the old context. On failure the new context stays in place
// until the next attempt, disconnect_locked() or the destructor releases it. Must not run on the
// loop thread, which delivers the state changes it waits for.
Status PulseHost::Core::connect_locked() {
    disconnect_locked();
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), options.application_name.c_str());
    if (context == nullptr) {
        return error("Failed to create the PulseAudio context");
    }
    pa_context_set_state_callback(context, &Core::on_context_state, this);
    // NOAUTOSPAWN keeps the client library from starting a server of its own, so an absent server
    // is a failure that the backoff can retry.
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
        // Waiting gives up the loop lock and takes it back on waking. A wake-up may come from an
        // unrelated signal, so the state is read afresh each round.
        pa_threaded_mainloop_wait(loop);
    }
    context_ready = true;
    pa_context_set_subscribe_callback(context, &Core::on_subscription, this);
    drop(pa_context_subscribe(context,
                              static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                                  PA_SUBSCRIPTION_MASK_SERVER),
                              nullptr, nullptr));
    // Session streams belonged to the old context and are opened again here. Ordinary streams are
    // not, since their owners replace them. The loop lock alone is enough to read the list.
    for (PulseSession* session : sessions) {
        session->open_locked();
    }
    return {};
}

// The watcher sleeps on the bell until a main-loop callback raises a flag.
void PulseHost::Core::watch() {
    while (!stopping.load()) {
        // Read before the flags are taken: a flag raised after this point also rings the bell, so
        // the wait below returns at once instead of sleeping through it.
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
                // Lost streams are dealt with before the listener hears of the change. The lock
                // ends with this block, so a slow listener does not hold up the audio thread.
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
        // Marked before the listener is told, so that it finds lost() true and can open
        // replacements.
        for (PulseStream* stream : streams) {
            stream->mark_lost();
        }
    }
    // False when the host started without a server. Then nothing was lost, and the listener first
    // hears once a connection is up.
    if (was_connected) {
        logger()->warn("Lost the connection to the sound server; reconnecting");
        tell_listener();
    }
    auto backoff = std::chrono::duration_cast<std::chrono::nanoseconds>(kFirstBackoff);
    while (!stopping.load()) {
        Status connected;
        {
            LoopLock lock(loop);
            connected = connect_locked();
        }
        if (connected) {
            logger()->info(was_connected ? "Reconnected to the sound server"
                                         : "Connected to the sound server");
            was_connected = true;
            // The call below covers any change already pending. Clearing the flag before the call,
            // not after, keeps a change that arrives while the listener runs.
            changed.store(false);
            tell_listener();
            return;
        }
        const std::uint32_t seen = bell.value();
        if (stopping.load()) {
            return;
        }
        // Sleeps without the loop lock, so other threads can still query the host and learn that
        // it is not connected. A ring ends the sleep early, which lets the destructor stop a long
        // backoff.
        bell.wait(seen, backoff);
        // The waits run 100, 200, 400, 800, 1600 and 3200 ms, then stay at 5 s because 6400 ms
        // exceeds the limit.
        backoff = std::min<std::chrono::nanoseconds>(backoff * 2, kLongestBackoff);
    }
}

void PulseHost::Core::cork_idle_streams() {
    LoopLock lock(loop);
    for (PulseStream* stream : streams) {
        stream->cork_if_requested_locked();
    }
}

// The loop lock is not taken here, so audio goes on meanwhile. Code run from here must not call
// open_session_stream(), which locks session_mutex too.
void PulseHost::Core::pass_session_requests() {
    std::lock_guard lock(session_mutex);  // a session is not removed meanwhile
    for (PulseSession* session : sessions) {
        session->pass_requests();
    }
}

void PulseHost::Core::tell_listener() {
    // Held during the call, so set_listener() returns only when the old listener is no longer
    // running. A listener that called set_listener() itself would deadlock.
    std::lock_guard lock(listener_mutex);
    if (listener) {
        try {
            listener();
        } catch (const std::exception& failure) {
            logger()->error("Sound server listener failed: {}", failure.what());
        }
    }
}

// Needs a non-null context and a thread other than the loop's. It uses up the caller's reference
// and returns early if the connection breaks, so callers must check what they collected.
void PulseHost::Core::wait_for(pa_operation* operation) const {
    if (operation == nullptr) {
        return;
    }
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING &&
           PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
        pa_threaded_mainloop_wait(loop);
    }
    pa_operation_unref(operation);
}

}  // namespace velmora::audio
