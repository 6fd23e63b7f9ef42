// The orchestrator's handling of output devices that come and go: a host
// reports a change, the listing is refreshed, zones on a lost device are told,
// and a device listed again is reopened for them.

#include <set>
#include <string>
#include <vector>

#include "device/device_info.hpp"
#include "logging/debug_text.hpp"
#include "orchestrator/orchestrator.hpp"
#include "orchestrator/zone_tasks.hpp"

namespace velmora::orchestrator {

namespace {

// The event that tells the page to ask for the speakers again: a page that
// started before the sound server (or before a device was plugged in) would
// otherwise show none until it is reloaded.
constexpr const char* kSpeakersChangedEvent = "speakers://changed";

}  // namespace

std::set<std::string> Orchestrator::present_device_ids() const {
    std::set<std::string> ids;
    for (const auto& [id, device] : devices_) {
        if (device.present) {
            ids.insert(id);
        }
    }
    return ids;
}

void Orchestrator::handle_device_change() {
    const auto before = present_device_ids();
    for (auto& [host_id, host] : hosts_) {
        refresh_devices(host_id, *host);
    }
    if (present_device_ids() != before && app_handle_) {
        app_handle_->emit(kSpeakersChangedEvent, nlohmann::ordered_json::object());
    }
    for (auto& [id, device] : devices_) {
        if (device.stream_lost()) {
            lose_device(device);
        }
    }
    std::vector<std::string> waiting(lost_devices_.begin(), lost_devices_.end());
    for (const auto& id : waiting) {
        (void)regain_device(id);
    }
}

// The listing replaces what it finds again (streams stay with their
// devices); a device it no longer finds keeps its record, for its zones, but
// leaves the speaker answers.
void Orchestrator::refresh_devices(const std::string& host_id, audio::OutputHost& host) {
    auto listed = device::list_output_devices(host, true);
    for (auto& [id, device] : devices_) {
        if (device.host_id == host_id) {
            device.present = false;
        }
    }
    if (!listed) {
        logger()->warn("Failed to list output devices: {}", listed.error());
        return;
    }
    for (auto& found : *listed) {
        const auto known = devices_.find(found.id);
        if (known == devices_.end()) {
            logger()->info("Output device added: {}", device::to_string(found.info()));
            auto key = found.id;
            devices_.insert_or_assign(std::move(key), std::move(found));
            continue;
        }
        found.stream = std::move(known->second.stream);
        found.mixer = std::move(known->second.mixer);
        known->second = std::move(found);
    }
}

void Orchestrator::lose_device(device::Device& device) {
    logger()->error("Output device lost: {}", logging::debug_quoted(device.id));
    device.close_stream();
    lost_devices_.insert(device.id);
    for (const auto& [key, zone] : zone_players_) {
        if (key.device_id == device.id) {
            start_task(zone, lose_device_work(zone), "device lost");
        }
    }
}

bool Orchestrator::regain_device(const std::string& device_id) {
    if (is_interrupted_) {
        return false;  // the interruption's restore reopens every device
    }
    const auto found = devices_.find(device_id);
    const auto host = found != devices_.end() ? hosts_.find(found->second.host_id) : hosts_.end();
    if (host == hosts_.end() || !found->second.present) {
        return false;
    }
    auto& device = found->second;
    if (!device.mixer && !device.open_rodio_stream(*host->second)) {
        return false;
    }
    logger()->info("Output device back: {}", logging::debug_quoted(device_id));
    lost_devices_.erase(device_id);
    for (const auto& [key, zone] : zone_players_) {
        if (key.device_id == device_id) {
            start_task(zone, regain_device_work(zone, device.mixer, device.default_config.channels),
                       "device back");
        }
    }
    return true;
}

}  // namespace velmora::orchestrator
