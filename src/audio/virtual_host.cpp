/*
 * Opening a stream makes one VirtualOutput with two owners: the returned stream object, whose
 * destruction closes it, and the host's list, through which a test reaches it. Samples move only
 * when advance() runs the render callback and copies its block into the recording. An empty
 * callback is the closed state, so a recording outlives its stream. Changes to the host's devices
 * and failures affect later calls, not streams already open.
 */
#include "audio/virtual_host.hpp"

#include <algorithm>

namespace velmora::audio {
namespace {

class VirtualStream : public OutputStream {
  public:
    explicit VirtualStream(std::shared_ptr<VirtualOutput> output) : output_(std::move(output)) {}
    // Dropping the pointer would not be enough: the host's list still holds the output, and with
    // it the callback.
    ~VirtualStream() override { output_->close(); }
    VirtualStream(const VirtualStream&) = delete;
    VirtualStream& operator=(const VirtualStream&) = delete;

    OutputConfig config() const override { return output_->config(); }

  private:
    std::shared_ptr<VirtualOutput> output_;
};

}  // namespace

VirtualOutput::VirtualOutput(std::string handle, OutputConfig config, RenderCallback render)
    : handle_(std::move(handle)), config_(config), render_(std::move(render)) {}

bool VirtualOutput::is_open() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(render_);
}

std::vector<float> VirtualOutput::advance(std::size_t frames) {
    std::lock_guard lock(mutex_);
    if (!render_) {
        return {};
    }
    // Interleaved, so 480 frames of 2 channels make 960 floats. Samples the callback leaves
    // untouched stay silent.
    std::vector<float> block(frames * config_.channels, 0.0F);
    // Runs under the mutex, so close() on another thread waits for it and no render follows a
    // finished close(). The callback must not call this output's locking methods.
    render_(block.data(), frames);
    recorded_.insert(recorded_.end(), block.begin(), block.end());
    return block;
}

std::vector<float> VirtualOutput::recording() const {
    std::lock_guard lock(mutex_);
    return recorded_;
}

void VirtualOutput::close() {
    // Declared outside the locked block, so whatever the callback owns is destroyed after the
    // mutex is free.
    RenderCallback released;
    {
        std::lock_guard lock(mutex_);
        released = std::move(render_);
        // A moved-from callback need not be empty, and is_open() and advance() test for exactly
        // that.
        render_ = nullptr;
    }
}

VirtualHost::VirtualHost(std::string id) : id_(std::move(id)) {}

Result<std::vector<HostDevice>> VirtualHost::devices() {
    std::lock_guard lock(mutex_);
    if (enumeration_failure_) {
        return error(*enumeration_failure_);
    }
    return devices_;
}

std::optional<HostDevice> VirtualHost::default_device() {
    std::lock_guard lock(mutex_);
    if (!default_handle_) {
        return std::nullopt;
    }
    // Looked up on each call, so the default may be set before its device is added; an unmatched
    // handle means no default.
    const auto found = std::find_if(devices_.begin(), devices_.end(), [&](const HostDevice& d) {
        return d.handle == *default_handle_;
    });
    if (found == devices_.end()) {
        return std::nullopt;
    }
    return *found;
}

// The handle is not checked against the device list, so an unlisted one opens too.
Result<std::unique_ptr<OutputStream>> VirtualHost::open_stream(const std::string& handle,
                                                               OutputConfig config,
                                                               RenderCallback render,
                                                               StreamHooks /*hooks*/) {
    std::lock_guard lock(mutex_);
    if (open_failure_) {
        return error(*open_failure_);
    }
    auto output = std::make_shared<VirtualOutput>(handle, config, std::move(render));
    streams_.push_back(output);
    return std::unique_ptr<OutputStream>(std::make_unique<VirtualStream>(std::move(output)));
}

void VirtualHost::add_device(HostDevice device) {
    std::lock_guard lock(mutex_);
    devices_.push_back(std::move(device));
}

void VirtualHost::add_output(const std::string& name, const std::string& handle,
                             DeviceConfig config) {
    // No lock here: add_device() takes the mutex, which is not recursive.
    add_device({name, handle, config});
}

void VirtualHost::add_input(const std::string& name, const std::string& handle) {
    // The error takes the place of a configuration, so the device is still listed.
    add_device({name, handle, error("The device has no outputs")});
}

void VirtualHost::clear_devices() {
    std::lock_guard lock(mutex_);
    devices_.clear();
}

void VirtualHost::set_default(std::optional<std::string> handle) {
    std::lock_guard lock(mutex_);
    default_handle_ = std::move(handle);
}

void VirtualHost::fail_enumeration(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    enumeration_failure_ = std::move(text);
}

void VirtualHost::fail_open(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    open_failure_ = std::move(text);
}

std::vector<std::shared_ptr<VirtualOutput>> VirtualHost::streams() const {
    std::lock_guard lock(mutex_);
    return streams_;
}

std::shared_ptr<VirtualOutput> VirtualHost::last_stream() const {
    std::lock_guard lock(mutex_);
    return streams_.empty() ? nullptr : streams_.back();
}

}  // namespace velmora::audio
