#pragma once
// A host for tests: its devices are whatever the test describes, and its
// streams render only when the test advances them, recording every frame.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/output.hpp"

namespace velmora::audio {

// The far end of one stream opened on a VirtualHost, held by the test.
class VirtualOutput {
  public:
    VirtualOutput(std::string handle, OutputConfig config, RenderCallback render);

    const std::string& handle() const { return handle_; }  // empty: the default device
    OutputConfig config() const { return config_; }

    // False once the stream object has been released.
    bool is_open() const;

    // Renders `frames` frames (on the calling thread, as the audio thread
    // would), appends them to the recording and returns them. A closed
    // stream renders nothing and returns an empty buffer.
    std::vector<float> advance(std::size_t frames);

    // Everything rendered so far, interleaved.
    std::vector<float> recording() const;

    // Called by the stream object when it is released.
    void close();

  private:
    const std::string handle_;
    const OutputConfig config_;
    mutable std::mutex mutex_;
    RenderCallback render_;  // guarded by mutex_; empty once closed
    std::vector<float> recorded_;
};

class VirtualHost : public OutputHost {
  public:
    explicit VirtualHost(std::string id = "PulseAudio");

    std::string id() const override { return id_; }
    Result<std::vector<HostDevice>> devices() override;
    std::optional<HostDevice> default_device() override;
    using OutputHost::open_stream;
    Result<std::unique_ptr<OutputStream>> open_stream(const std::string& handle,
                                                      OutputConfig config, RenderCallback render,
                                                      StreamHooks hooks) override;

    // Describing the devices, in the host's order.
    void add_device(HostDevice device);
    void add_output(const std::string& name, const std::string& handle, DeviceConfig config);
    void add_input(const std::string& name, const std::string& handle);
    void clear_devices();
    void set_default(std::optional<std::string> handle);  // none: no default device

    // Failures to report from now on (none: succeed again).
    void fail_enumeration(std::optional<std::string> text);
    void fail_open(std::optional<std::string> text);

    // Every stream opened so far, in order, open or closed.
    std::vector<std::shared_ptr<VirtualOutput>> streams() const;
    std::shared_ptr<VirtualOutput> last_stream() const;

  private:
    const std::string id_;
    mutable std::mutex mutex_;
    std::vector<HostDevice> devices_;
    std::optional<std::string> default_handle_;
    std::optional<std::string> enumeration_failure_;
    std::optional<std::string> open_failure_;
    std::vector<std::shared_ptr<VirtualOutput>> streams_;
};

}  // namespace velmora::audio
