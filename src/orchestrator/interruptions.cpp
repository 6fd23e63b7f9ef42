// The orchestrator's handling of audio-session interruptions: every zone is
// paused on its own lock and the streams close when one begins; when it ends
// the devices reopen and each zone is restored (playing again when the
// interruption says so).

#include <memory>
#include <string>

#include "device/device_info.hpp"
#include "interruption/audio_session.hpp"
#include "logging/debug_text.hpp"
#include "orchestrator/orchestrator.hpp"
#include "orchestrator/zone_tasks.hpp"

namespace velmora::orchestrator {

namespace {

const char* bool_text(bool value) {
    return value ? "true" : "false";
}

}  // namespace

void Orchestrator::handle_interruption(InterruptionType interruption) {
    if (interruption.is_began()) {
        logger()->info("Interruption began");
        interrupt_all_players();
    } else {
        logger()->info("Interruption ended: {}", bool_text(interruption.should_resume));
        restore_all_players(!interruption.should_resume);
    }
}

void Orchestrator::interrupt_all_players() {
    logger()->info("Interrupting all players: is_interrupted: {}", bool_text(is_interrupted_));
    if (is_interrupted_) {
        return;
    }
    is_interrupted_ = true;
    // Each zone is paused in its turn on its own lock; the streams close now,
    // so nothing sounds while a busy zone finishes its command.
    for (const auto& [key, zone] : zone_players_) {
        start_task(zone, interrupt_work(zone), "interrupt");
    }
    for (auto& [id, device] : devices_) {
        device.stream.reset();
        device.mixer.reset();
    }
    interruption::deactivate_av_audio_session();
}

std::shared_ptr<audio::Mixer> Orchestrator::reopened_mixer(const std::string& device_id) {
    const auto found = devices_.find(device_id);
    if (found == devices_.end()) {
        logger()->error("Device not found following interruption {}",
                        logging::debug_quoted(device_id));
        return nullptr;
    }
    auto& device = found->second;
    if (device.mixer) {
        return device.mixer;
    }
    const auto host = hosts_.find(device.host_id);
    if (host == hosts_.end()) {
        logger()->error("Host not found following interruption {}",
                        logging::debug_quoted(device_id));
        return nullptr;
    }
    if (!device.open_rodio_stream(*host->second)) {
        logger()->error("Failed to re-open device following interruption {}",
                        logging::debug_quoted(device_id));
        is_interrupted_ = true;
        return nullptr;
    }
    return device.mixer;
}

void Orchestrator::restore_all_players(bool stay_paused) {
    logger()->info("Restoring all players: is_interrupted: {}", bool_text(is_interrupted_));
    if (!is_interrupted_) {
        return;
    }
    is_interrupted_ = false;
    interruption::activate_av_audio_session();
    for (const auto& [key, zone] : zone_players_) {
        if (device_lost(key.device_id)) {
            continue;  // its zones keep their wish until the device is back
        }
        if (auto mixer = reopened_mixer(key.device_id)) {
            start_task(zone, restore_work(zone, std::move(mixer), stay_paused), "restore");
        }
    }
}

}  // namespace velmora::orchestrator
