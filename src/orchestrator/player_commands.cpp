// The player commands on the orchestrator thread: each finds its zone
// player, logs its start line and queues its task on the zone's lock (the
// work itself is in zone_tasks.cpp).

#include <cmath>
#include <string>

#include "orchestrator/orchestrator.hpp"
#include "orchestrator/zone_tasks.hpp"
#include "runtime/task.hpp"

namespace velmora::orchestrator {
namespace {

// Names the device alone, so two zones missing on one device give the same text. find_zone_player
// takes the error string out to build its own result type.
Status zone_not_found(const std::string& device_id) {
    return error("Zone Player not found for Device Id: " + device_id);
}

// Turns away NaN and both infinities before any task is queued. This tests finiteness and not
// range: 1.5 passes and goes on to the player as it is.
Status check_volume(float volume) {
    if (!std::isfinite(volume)) {
        return error(fmt::format("Volume is not a finite number: {}", volume));
    }
    return {};
}

std::string issuing(const char* command, const std::string& zone_id, const std::string& device_id) {
    return fmt::format("Issuing {} command for zone_id: {} for device: {}", command, zone_id,
                       device_id);
}

}  // namespace

// Looks up the exact pair of zone and device, so a known zone asked for with another device is not
// found. The result is a shared pointer: a task that holds it keeps the zone player alive even
// after its map entry is gone. The map has no lock, so call this on the loop thread only.
Result<SharedZonePlayer> Orchestrator::find_zone_player(const std::string& zone_id,
                                                        const std::string& device_id) const {
    const auto found = zone_players_.find(ZoneKey{zone_id, device_id});
    if (found == zone_players_.end()) {
        return error(zone_not_found(device_id).error());
    }
    return found->second;
}

// An asio awaitable starts suspended, so `work` arrives here with none of its body run; it first
// touches the player once run_locked awaits it under the lock. Needs runtime_ to be built already.
void Orchestrator::start_task(const SharedZonePlayer& zone, asio::awaitable<void> work,
                              const char* name) {
    // The request joins the zone's queue now, on the loop, so the zone's
    // tasks hold its lock in the order the loop started them; once granted,
    // the task starts straight on a worker.
    auto workers = runtime_->executor();
    zone->mutex.async_lock(asio::bind_executor(
        workers, [workers, work = std::move(work), name](std::error_code,
                                                         runtime::AsyncMutex::Guard guard) mutable {
            // The guard moves into the task along with the work, so the lock outlives this handler
            // and is held until the work ends.
            runtime::spawn_detached(workers, run_locked(std::move(guard), std::move(work)), name);
        }));
}

// make_work is called before this returns, which is why the callers' lambdas may capture their
// request by reference; the awaitable they return must own what it needs, since the request is
// gone when the task runs. A lambda may also move the request away, and zone_id and device_id
// usually refer into it, so neither may be read after make_work. When the zone is missing,
// make_work is not called and nothing is queued.
template <class MakeWork>
Status Orchestrator::start_command(const std::string& zone_id, const std::string& device_id,
                                   const std::string& start_line, const char* name,
                                   MakeWork make_work) {
    auto zone = find_zone_player(zone_id, device_id);
    if (!zone) {
        return error(zone.error());  // a reply channel goes unanswered: the page reads 0
    }
    logger()->info(start_line);
    start_task(*zone, make_work(*zone), name);
    return {};
}

// A stop or a load replaces what the zone is loading: its download ends now,
// before the command queues for the zone's lock, or the command would wait
// for as long as a slow server takes to fill the first read.
void Orchestrator::cancel_download_in_progress(const std::string& zone_id,
                                               const std::string& device_id) const {
    // Reaches the player without its lock, since the task holding the lock may be the very load to
    // be cut short. A missing zone is passed over here; start_command reports it right after.
    if (auto zone = find_zone_player(zone_id, device_id)) {
        (*zone)->player.cancel_download_in_progress();
    }
}

// Switches the channel on at full volume, 1.0, and not at a volume set earlier. Outside advanced
// mode the task changes nothing, yet the command still succeeds.
Status Orchestrator::enable_channel(command::EnableChannel request) {
    return start_command(request.zone_id, request.device_id,
                         issuing("enable_channel", request.zone_id, request.device_id),
                         "enable channel", [&](const SharedZonePlayer& zone) {
                             return channel_work(zone, request.channel, 1.0F, true, true);
                         });
}

Status Orchestrator::disable_channel(command::DisableChannel request) {
    return start_command(request.zone_id, request.device_id,
                         issuing("disable_channel", request.zone_id, request.device_id),
                         "disable channel", [&](const SharedZonePlayer& zone) {
                             return channel_work(zone, request.channel, 0.0F, false, true);
                         });
}

// The order matters. During an interruption the zones are first restored, paused, so those tasks
// stand ahead of this load in each zone's queue. Then the running download is cancelled, and only
// then is the new load queued.
Status Orchestrator::load(LoadCommand request) {
    if (is_interrupted_) {
        restore_all_players(true);
    }
    cancel_download_in_progress(request.zone_id, request.device_id);
    // regain_device is tried only for a device known to be lost. If it is still missing, the load
    // is not refused: keep_load_work hands it to the player to keep. An unknown zone fails with
    // the not-found text on either path.
    if (device_lost(request.device_id) && !regain_device(request.device_id)) {
        const auto start_line =
            fmt::format("Loading song: {} for zone_id: {} device_id: {} (device not available)",
                        request.song_id, request.zone_id, request.device_id);
        return start_command(
            request.zone_id, request.device_id, start_line, "load",
            [&](const SharedZonePlayer& zone) { return keep_load_work(zone, std::move(request)); });
    }
    // Built before the call because the lambda moves the request away, song id included.
    const auto start_line = fmt::format("Loading song: {} for zone_id: {} device_id: {}",
                                        request.song_id, request.zone_id, request.device_id);
    return start_command(
        request.zone_id, request.device_id, start_line, "load",
        [&](const SharedZonePlayer& zone) { return load_work(zone, std::move(request)); });
}

// As with a load, a play during an interruption first restores the zones paused, so that this play
// finds its zone restored when its turn comes and is the one that starts the music.
Status Orchestrator::play(command::Play request) {
    if (is_interrupted_) {
        restore_all_players(true);
    }
    if (device_lost(request.device_id)) {
        (void)regain_device(request.device_id);  // while it is missing the play is the zone's wish
    }
    const auto start_line = fmt::format("Issuing play command for zone_id: {} for device_id: {}",
                                        request.zone_id, request.device_id);
    return start_command(request.zone_id, request.device_id, start_line, "play", play_work);
}

// The reply sender moves into the task, so the answer comes after the tasks queued earlier on this
// zone and not when this method returns.
Status Orchestrator::pause(command::Pause request) {
    return start_command(
        request.zone_id, request.device_id, issuing("pause", request.zone_id, request.device_id),
        "pause",
        [&](const SharedZonePlayer& zone) { return pause_work(zone, std::move(request.reply)); });
}

// Unlike load and play, a stop leaves an interruption in force and restores nothing; stop_work
// makes a note for the later restore instead.
Status Orchestrator::stop(command::Stop request) {
    cancel_download_in_progress(request.zone_id, request.device_id);
    return start_command(request.zone_id, request.device_id,
                         issuing("stop", request.zone_id, request.device_id), "stop", stop_work);
}

Status Orchestrator::seek(command::Seek request) {
    return start_command(
        request.zone_id, request.device_id, issuing("seek", request.zone_id, request.device_id),
        "seek", [&](const SharedZonePlayer& zone) { return seek_work(zone, request.position_ms); });
}

Status Orchestrator::set_volume(command::SetVolume request) {
    // The zone is looked up first so that a missing zone wins over a bad volume: NaN for an
    // unknown zone gives the not-found text. A bad volume for a known zone returns here, with no
    // start line logged and no task queued.
    if (find_zone_player(request.zone_id, request.device_id)) {
        if (auto valid = check_volume(request.volume); !valid) {
            return valid;
        }
    }
    return start_command(
        request.zone_id, request.device_id,
        issuing("set_volume", request.zone_id, request.device_id), "set volume",
        [&](const SharedZonePlayer& zone) { return set_volume_work(zone, request.volume); });
}

// Works in either mode, unlike enable_channel and disable_channel, and also marks the channel
// enabled: setting a disabled channel to 0.3 switches it on at 0.3.
Status Orchestrator::set_channel_volume(command::SetChannelVolume request) {
    if (find_zone_player(request.zone_id, request.device_id)) {
        if (auto valid = check_volume(request.volume); !valid) {
            return valid;
        }
    }
    return start_command(request.zone_id, request.device_id,
                         issuing("set_channel_volume", request.zone_id, request.device_id),
                         "set channel volume", [&](const SharedZonePlayer& zone) {
                             return channel_work(zone, request.channel, request.volume, true,
                                                 false);
                         });
}

// Reading the volume takes the zone's lock too, so the answer includes a set_volume queued before
// it, at the price of waiting behind a slow load.
Status Orchestrator::get_volume(command::GetVolume request) {
    return start_command(request.zone_id, request.device_id,
                         issuing("get_volume", request.zone_id, request.device_id), "get volume",
                         [&](const SharedZonePlayer& zone) {
                             return get_volume_work(zone, std::move(request.reply));
                         });
}

}  // namespace velmora::orchestrator
