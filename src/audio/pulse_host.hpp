#pragma once
// The PulseAudio host (also served by PipeWire's PulseAudio server). A
// device's raw name is the sink description and its handle the sink name.
//
// One connection and one threaded main loop serve every stream of the host:
// that thread is the audio thread of all of them. A thread of the host's own
// (the watcher) sleeps until the main loop reports something, then carries
// it out where the audio thread must not: it reconnects with backoff when the
// server goes away, corks idle streams, tells the listener about devices that
// came or went and streams that were lost, and passes cork requests on to
// session streams.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "audio/output.hpp"

namespace velmora::audio {

// Background music needs no quick reaction to new audio, and every wake-up
// costs: about 100 ms of buffer, a wake-up every ~25 ms per device.
inline constexpr std::chrono::milliseconds kDefaultTargetLatency{100};

struct PulseHostOptions {
    std::string application_name = "Velmora";
    // The server's buffer per stream. Longer costs fewer wake-ups; pause,
    // stop and seek flush it, so they stay prompt. The program's shared host
    // takes it from VELMORA_AUDIO_LATENCY_MS (10 to 2000) when that is set.
    std::chrono::milliseconds target_latency{kDefaultTargetLatency};
    // An idle stream (see StreamHooks::idle) is corked after this much
    // idle audio.
    std::chrono::milliseconds cork_after{250};
    // A server that cannot be reached at first is no error: the host starts
    // without a connection and keeps trying with the reconnect backoff (a
    // venue computer starts the program before its sound server).
    bool wait_for_server = false;
};

// A silent stream of role "music" that exists only to receive the server's
// cork and uncork requests (role-cork policies address streams, not clients).
// Reopened by the host after a reconnect.
class SessionStream {
  public:
    virtual ~SessionStream() = default;
};

class PulseHost : public OutputHost {
  public:
    // Connects to the server named by the environment (PULSE_SERVER) or the
    // user's default one.
    static Result<std::unique_ptr<PulseHost>> connect(std::string application_name = "Velmora");
    static Result<std::unique_ptr<PulseHost>> connect(PulseHostOptions options);

    // The program's one host, shared by everything that talks to the server
    // (created on first use, kept while someone holds it). It waits for a
    // server that is not there yet; null only when no main loop can run.
    static std::shared_ptr<PulseHost> shared();

    ~PulseHost() override;
    PulseHost(const PulseHost&) = delete;
    PulseHost& operator=(const PulseHost&) = delete;

    std::string id() const override { return "PulseAudio"; }

    // Sinks in the server's order, then its sources (input only).
    Result<std::vector<HostDevice>> devices() override;

    std::optional<HostDevice> default_device() override;

    // A float32 stream with the target latency (or the fixed buffer asked
    // for), channels copied by index onto the sink's (no remapping by
    // position). A stream on a named sink is never moved by the server: when
    // that sink goes, the stream is lost. The default device's stream follows
    // the system default.
    using OutputHost::open_stream;
    Result<std::unique_ptr<OutputStream>> open_stream(const std::string& handle,
                                                      OutputConfig config, RenderCallback render,
                                                      StreamHooks hooks) override;

    void set_listener(HostListener listener) override;

    // Opens a session stream on the default sink; `on_request` gets true for
    // a cork request and false for an uncork request, on the watcher thread.
    std::unique_ptr<SessionStream> open_session_stream(std::function<void(bool cork)> on_request);

    // The connection is up.
    bool connected() const;

    struct Core;

  private:
    explicit PulseHost(std::shared_ptr<Core> core);

    std::shared_ptr<Core> core_;
};

}  // namespace velmora::audio
