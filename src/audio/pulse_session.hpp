#pragma once
// A silent stream of role "music" on the PulseAudio host's connection that
// hears the server's cork and uncork requests (role-cork policies address
// streams, not clients).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "audio/pulse_core.hpp"

namespace velmora::audio::pulse {

class PulseSession : public SessionStream {
  public:
    PulseSession(std::shared_ptr<PulseHost::Core> core, std::function<void(bool)> on_request);
    ~PulseSession() override;
    PulseSession(const PulseSession&) = delete;
    PulseSession& operator=(const PulseSession&) = delete;

    // With the loop locked, on a ready context: (re)opens the stream. Does
    // not wait; a failure shows in the stream's state.
    void open_locked();

    // With the loop locked: waits until the stream plays or failed.
    bool wait_ready_locked();

    // Watcher: hands the requests that arrived to the owner, in order of
    // their last value (a cork and its uncork in one wake-up both go).
    void pass_requests();

  private:
    static constexpr int kCork = 1;
    static constexpr int kUncork = 2;
    static constexpr int kUncorkAfterCork = 4;

    void release_locked();

    // With the loop locked: corks or uncorks the stream as the server asked
    // and leaves the request for the watcher.
    void obey_locked(bool cork);
    void forget_check_locked();

    static void on_state(pa_stream* stream, void* self);
    static void on_write(pa_stream* stream, std::size_t bytes, void* self);
    static void on_event(pa_stream* stream, const char* name, pa_proplist* props, void* self);
    static void on_check(pa_context* context, const pa_sink_input_info* info, int eol, void* self);

    std::shared_ptr<PulseHost::Core> core_;
    std::function<void(bool)> on_request_;
    pa_stream* stream_ = nullptr;  // loop
    // The question asked after our own cork: does the interruption still
    // hold? Null when none is on its way.
    pa_operation* check_ = nullptr;  // loop
    bool check_released_ = false;    // loop
    std::vector<std::uint8_t> silence_;
    std::atomic<int> pending_{0};
};

}  // namespace velmora::audio::pulse
