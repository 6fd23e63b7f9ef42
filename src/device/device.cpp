/*
 * Lists output devices with display names and ids, and later finds a listed device again to open a
 * stream on it. The listing works in two passes: it counts raw and cleaned names, then uses the
 * totals to choose names and derives the ids from those. Each record keeps its raw name and
 * occurrence number, which opening uses to locate the device in a fresh enumeration. An opened
 * stream and its mixer refer to each other through callbacks, with ownership running from stream
 * to mixer.
 */
#include "device/device.hpp"
#include "logging/logger.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <map>
#include <regex>

namespace velmora::device {
namespace {

// One entry of the listing before it becomes a Device.
struct OutputDeviceMeta {
    std::string name;
    std::string cleaned_name;
    // Preset for the virtual default entry; for the others it stays absent, since their id depends
    // on the display name chosen later.
    std::optional<std::string> id;
    audio::DeviceConfig config;
    // Zero-based position among entries with the same raw name, in listing order.
    std::int32_t index = 0;
};

// Picks the shortest name that still tells entries apart. Two devices both called "Speakers"
// become "Speakers" and "Speakers (2)". "Speakers (2- USB)" and "Speakers (3- USB)" would both
// clean to "Speakers (USB)", so they keep their raw names; alone, either one is shown cleaned.
// Both maps must already hold the totals for the whole listing, as at() throws on a missing name.
std::string display_name_of(const OutputDeviceMeta& meta,
                            const std::map<std::string, int>& raw_counts,
                            const std::map<std::string, int>& cleaned_counts) {
    if (raw_counts.at(meta.name) >= 2 && meta.index >= 1) {
        return meta.name + " (" + std::to_string(meta.index + 1) + ")";
    }
    if (cleaned_counts.at(meta.cleaned_name) >= 2) {
        return meta.name;
    }
    return meta.cleaned_name;
}

// The device the stream opens on: "" for the system default (followed as it
// changes), else the handle of the output device that the listing counted as
// occurrence `index` of `name`.
std::optional<std::string> find_handle(const Device& device, audio::OutputHost& host) {
    if (device.id == kDefaultDeviceId) {
        if (!host.default_device()) {
            return std::nullopt;
        }
        return std::string();
    }
    auto devices = host.devices();
    if (!devices) {
        return std::nullopt;
    }
    // Count exactly as the listing did: the virtual entry first when it was
    // listed, then only the devices the listing kept.
    std::map<std::string, std::int32_t> counts;
    if (device.listed_with_default) {
        // The virtual entry took occurrence 0 of this name, so a real device with the same name
        // was listed as occurrence 1 and has to be counted from there.
        counts[std::string(kDefaultDeviceName)] = 1;
    }
    for (const auto& candidate : *devices) {
        if (!candidate.is_output()) {
            continue;
        }
        const std::string& name = candidate.name.value();
        // Counted before the comparison and for every output device, so that the numbers match the
        // order of the listing.
        const std::int32_t occurrence = counts[name]++;
        if (name == device.rodio_device_name && occurrence == device.rodio_device_index) {
            return candidate.handle;
        }
    }
    return std::nullopt;
}

}  // namespace

DeviceInfo Device::info() const {
    return *this;
}

Result<std::vector<Device>> list_output_devices(audio::OutputHost& host, bool include_default) {
    auto devices = host.devices();
    if (!devices) {
        return error(devices.error());
    }
    std::vector<OutputDeviceMeta> metas;
    if (include_default) {
        auto default_device = host.default_device();
        if (!default_device) {
            return error("Failed to get default output device");
        }
        // When the default entry is requested, a missing default configuration fails the whole
        // listing instead of dropping that entry.
        if (!default_device->default_output_config) {
            return error(default_device->default_output_config.error());
        }
        metas.push_back({std::string(kDefaultDeviceName),
                         {},
                         std::string(kDefaultDeviceId),
                         default_device->default_output_config.value(),
                         0});
    }
    for (const auto& device : *devices) {
        if (device.is_output()) {
            metas.push_back(
                {device.name.value(), {}, std::nullopt, device.default_output_config.value(), 0});
        }
    }

    std::map<std::string, int> raw_counts;
    std::map<std::string, int> cleaned_counts;
    // This pass must finish before names are chosen: the first of two equal names can't know of
    // the second until the totals are complete.
    for (auto& meta : metas) {
        meta.cleaned_name = clean_windows_device_name(meta.name);
        meta.index = raw_counts[meta.name]++;
        ++cleaned_counts[meta.cleaned_name];
    }

    std::vector<Device> listed;
    listed.reserve(metas.size());
    for (const auto& meta : metas) {
        Device device;
        device.device_name = display_name_of(meta, raw_counts, cleaned_counts);
        // The id hashes the display name, so equal raw names still get distinct ids through their
        // " (2)" suffix. It also means that a device's id changes when a newly arrived namesake
        // changes its display name.
        device.id = meta.id ? *meta.id : calculate_device_id(host.id(), device.device_name);
        device.host_id = host.id();
        device.rodio_device_name = meta.name;
        device.rodio_device_index = meta.index;
        device.channels = meta.config.channels;
        device.default_config = meta.config;
        device.listed_with_default = include_default;
        listed.push_back(std::move(device));
    }
    return listed;
}

std::string calculate_device_id(std::string_view host_id, std::string_view display_name) {
    std::string message(host_id);
    // The byte 0xFF does not occur in valid UTF-8, so it marks where each part ends: host "ab"
    // with name "c" and host "a" with name "bc" hash differently.
    message += '\xFF';
    message += display_name;
    message += '\xFF';

    const std::array<unsigned char, 16> key{};
    // These three values are set explicitly because OpenSSL's defaults are a 16-byte result with 2
    // and 4 rounds. The parameter array stores pointers to them, so they must stay alive until
    // EVP_MAC_init has read them.
    unsigned int hash_size = 8;
    unsigned int c_rounds = 1;
    unsigned int d_rounds = 3;
    const std::array<OSSL_PARAM, 4> params{
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &hash_size),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
        OSSL_PARAM_construct_end(),
    };
    std::array<unsigned char, 8> digest{};
    std::size_t digest_size = 0;
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    EVP_MAC_CTX* context = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
    const bool ok = context != nullptr &&
                    EVP_MAC_init(context, key.data(), key.size(), params.data()) == 1 &&
                    EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(message.data()),
                                   message.size()) == 1 &&
                    EVP_MAC_final(context, digest.data(), &digest_size, digest.size()) == 1 &&
                    digest_size == digest.size();
    // Reached on success and failure alike; both free functions accept null.
    EVP_MAC_CTX_free(context);
    EVP_MAC_free(mac);
    if (!ok) {
        // Only a broken OpenSSL installation gets here; ids would not be stable.
        logging::logger("device")->error("SipHash is not available from OpenSSL");
        return "0";
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        // Assembled by shifts, so the number does not depend on the machine's byte order: bytes 01
        // 02 followed by zeros give 0x0201, or 513.
        value |= static_cast<std::uint64_t>(digest[i]) << (8 * i);  // little-endian
    }
    return std::to_string(value);
}

std::string clean_windows_device_name(const std::string& name) {
    // Matches " (", digits, "- " and the rest, and puts back all but the digits and dash: "Mic
    // (12- USB)" becomes "Mic (USB)". A name without that pattern comes back unchanged. Being
    // static, the expression is compiled once.
    static const std::regex kWindowsDeviceNameIndex(R"(( \()\d+- (.*)$)");
    return std::regex_replace(name, kWindowsDeviceNameIndex, "$1$2",
                              std::regex_constants::format_first_only);
}

std::optional<std::uint32_t> buffer_frames_for(std::optional<audio::BufferSizeRange> range) {
    // A range whose minimum lies above its maximum cannot be honoured: the
    // host's default is the safe choice.
    if (!range || range->max == 0 || range->min > range->max) {
        return std::nullopt;
    }
    // A range of 64 to 8192 gives 1024, 256 to 512 gives 512, and 2048 to 4096 gives 2048.
    // std::clamp requires min <= max, which the check above ensures.
    return std::clamp(kPreferredBufferFrames, range->min, range->max);
}

// Channels and sample format follow the device, while the rate is fixed; the buffer range is the
// one recorded at listing time and is not queried again here.
audio::OutputConfig stream_config_for(const audio::DeviceConfig& default_config) {
    audio::OutputConfig config;
    config.channels = default_config.channels;
    config.sample_format = default_config.sample_format;
    config.sample_rate = kStreamSampleRate;
    config.buffer_frames = buffer_frames_for(default_config.buffer_size);
    return config;
}

std::shared_ptr<audio::Mixer> Device::open_rodio_stream(audio::OutputHost& host) {
    const auto handle = find_handle(*this, host);
    if (!handle) {
        return nullptr;
    }
    const audio::OutputConfig config = stream_config_for(default_config);
    auto new_mixer = std::make_shared<audio::Mixer>(config);
    audio::StreamHooks hooks;
    hooks.idle = [raw = new_mixer.get()] { return raw->idle(); };  // the render closure holds it
    auto opened = host.open_stream(
        *handle, config,
        [new_mixer](float* out, std::size_t frames) { new_mixer->render(out, frames); },
        std::move(hooks));
    if (!opened) {
        logging::logger("device")->error("Failed to open stream: {}", opened.error());
        return nullptr;
    }
    // Members change from here on, after the open has succeeded. The stream is stored first
    // because the waker below takes its weak reference from it.
    stream = std::shared_ptr<SendStream>(std::move(opened).value());
    // The stream's render callback owns the mixer, so a strong reference back to the stream would
    // form a cycle and keep both alive after close_stream(). Once the stream is gone, lock()
    // yields null and waking does nothing.
    new_mixer->set_waker([weak = std::weak_ptr<SendStream>(stream)](bool flush) {
        if (auto live = weak.lock()) {
            live->resume(flush);
        }
    });
    mixer = std::move(new_mixer);
    return mixer;
}

}  // namespace velmora::device
