#pragma once
// Inside the PulseAudio host: the one connection and threaded main loop that
// the host, its streams and its watcher thread share, and the helpers they
// use with the main-loop lock. Only the host's own files include this.

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/pulse_host.hpp"
#include "runtime/futex_word.hpp"

namespace velmora::audio::pulse {

// A stream's buffer is refilled in quarters (see PulseStream::start_locked).
inline constexpr std::uint32_t kRequestsPerBuffer = 4;

std::string pulse_error(pa_context* context);

// Drops the caller's reference to an operation it does not wait for.
void drop(pa_operation* operation);

// With the loop locked: no callback reaches the owner any more, and the
// stream leaves the server.
void release(pa_stream*& stream);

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

class PulseStream;
class PulseSession;

}  // namespace velmora::audio::pulse

namespace velmora::audio {

// Shared by the host, its streams and the watcher thread. Fields marked
// "loop" are guarded by the main-loop lock (which main-loop callbacks hold).
struct PulseHost::Core {
    PulseHostOptions options;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;             // loop
    bool context_ready = false;                // loop
    std::vector<pulse::PulseStream*> streams;  // loop
    // Changed with both session_mutex and the loop lock held; read with either.
    std::mutex session_mutex;
    std::vector<pulse::PulseSession*> sessions;

    // Raised by main-loop callbacks, taken by the watcher.
    runtime::FutexWord bell;
    std::atomic<bool> stopping{false};
    std::atomic<bool> connection_lost{false};
    // A connection was up once (set before the watcher starts, then the
    // watcher's): the first one is no reconnect.
    bool was_connected = false;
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
    void wait_for(pa_operation* operation) const;
};

}  // namespace velmora::audio
