#pragma once
// The PulseAudio host (also served by PipeWire's PulseAudio server). A
// device's raw name is the sink description and its handle the sink name.
// Every open stream runs its own threaded main loop: that thread is the
// stream's audio thread and calls its render callback.

#include <memory>
#include <string>

#include "audio/output.hpp"

namespace velmora::audio {

class PulseHost : public OutputHost {
  public:
    // Connects to the server named by the environment (PULSE_SERVER) or the
    // user's default one.
    static Result<std::unique_ptr<PulseHost>> connect(std::string application_name = "Velmora");

    ~PulseHost() override;
    PulseHost(const PulseHost&) = delete;
    PulseHost& operator=(const PulseHost&) = delete;

    std::string id() const override { return "PulseAudio"; }

    // Sinks in the server's order, then its sources (input only).
    Result<std::vector<HostDevice>> devices() override;

    std::optional<HostDevice> default_device() override;

    // A float32 stream with ~20 ms of latency (or the fixed buffer asked for),
    // channels copied by index onto the sink's (no remapping by position).
    Result<std::unique_ptr<OutputStream>> open_stream(const std::string& handle,
                                                      OutputConfig config,
                                                      RenderCallback render) override;

    struct Connection;

  private:
    PulseHost(std::string application_name, std::unique_ptr<Connection> connection);

    std::string application_name_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace velmora::audio
