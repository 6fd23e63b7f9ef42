/*
 * Default queries that narrow a host's raw device list to usable outputs. Each tests is_output()
 * before calling value(), because an input-only device carries an error in place of a
 * configuration.
 */
#include "audio/output.hpp"

namespace velmora::audio {

std::string to_string(SampleFormat format) {
    switch (format) {
        case SampleFormat::F32:
            return "F32";
        case SampleFormat::I16:
            return "I16";
    }
    // Reached only by a value outside the enumerators.
    return "F32";
}

// A failed listing is passed on as an error, while a host without outputs gives an empty list.
Result<std::vector<OutputDeviceDescription>> OutputHost::output_devices() {
    auto all = devices();
    if (!all) {
        return error(all.error());
    }
    std::vector<OutputDeviceDescription> outputs;
    for (auto& device : *all) {
        if (device.is_output()) {
            outputs.push_back(
                {device.name.value(), device.handle, device.default_output_config.value()});
        }
    }
    return outputs;
}

std::optional<OutputDeviceDescription> OutputHost::default_output_device() {
    auto device = default_device();
    if (!device || !device->is_output()) {
        return std::nullopt;
    }
    return OutputDeviceDescription{device->name.value(), device->handle,
                                   device->default_output_config.value()};
}

}  // namespace velmora::audio
