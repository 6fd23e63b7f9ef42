/*
 * Runs the control loop that owns the output devices and the zone players. One thread builds the
 * object, calls init, which creates the event queue and lists the devices, and then run, which
 * needs both. The loop takes one item at a time from four queues (commands, zone events,
 * interruptions, device changes), so its handlers never overlap and use the device and zone maps
 * without a lock. Zone players are shared with tasks on a worker pool, and each has a mutex of its
 * own for that. Failures of commands are logged and the loop goes on; an exception that leaves a
 * handler ends it, and shutdown follows.
 */
#include "orchestrator/orchestrator.hpp"

#include <functional>

#include "audio/pulse_host.hpp"
#include "base/overloaded.hpp"
#include "crash_report/crash_report.hpp"
#include "device/device_info.hpp"
#include "logging/debug_text.hpp"
#include "multi_channel_player/player_event.hpp"
#include "orchestrator/zone_tasks.hpp"
#include "runtime/blocking.hpp"
#include "runtime/select.hpp"
#include "runtime/task.hpp"
#include "runtime/thread.hpp"

namespace velmora::orchestrator {
namespace {

// Empty when there is no shared Pulse host; init then lists no devices, and new zones wait for
// theirs.
std::vector<std::shared_ptr<audio::OutputHost>> available_hosts() {
    std::vector<std::shared_ptr<audio::OutputHost>> hosts;
    // The program's one connection, which the interruption listener shares.
    if (auto pulse = audio::PulseHost::shared()) {
        hosts.push_back(std::move(pulse));
    }
    return hosts;
}

}  // namespace

std::size_t ZoneKeyHash::operator()(const ZoneKey& key) const {
    const std::size_t zone = std::hash<std::string>{}(key.zone_id);
    // The shifts make the order of the two ids count. With a plain xor, swapped ids would collide
    // and a pair of equal ids would hash to 0.
    return zone ^ (std::hash<std::string>{}(key.device_id) + 0x9e3779b97f4a7c15ULL + (zone << 6) +
                   (zone >> 2));
}

// ---- lifecycle -----------------------------------------------------------------

Orchestrator::Orchestrator(OrchestratorOptions options) : options_(std::move(options)) {
    auto [interruption_tx, interruption_rx] = runtime::make_unbounded_channel<InterruptionType>();
    interruption_rx_ = std::move(interruption_rx);
    auto [change_tx, change_rx] = runtime::make_unbounded_channel<DeviceChange>();
    // This sender stays with the object, which keeps the queue open; init gives each host's
    // listener a copy of it.
    device_change_tx_ = std::move(change_tx);
    device_change_rx_ = std::move(change_rx);
    interruption_manager_ = std::make_unique<interruption::InterruptionManager>(
        std::move(interruption_tx), options_.interruption);
    http_client_ = std::make_shared<const net::HttpClient>(options_.http);
}

// Hosts are shared and can outlive this object, so their listeners are taken back before the queue
// they write to goes away.
Orchestrator::~Orchestrator() {
    for (auto& [id, host] : hosts_) {
        host->set_listener(nullptr);
    }
}

void Orchestrator::init(std::shared_ptr<shell::AppHandle> app_handle) {
    app_handle_ = std::move(app_handle);
    // Stays empty without an app handle or when the handle has no data directory; zone players
    // made later receive it in that state.
    local_dir_.reset();
    if (app_handle_) {
        if (auto dir = app_handle_->local_data_dir()) {
            local_dir_ = *dir;
        }
    }
    interruption_manager_->init();
    // The event queue is created here and not in the constructor, so init has to come before run.
    // Each zone player is given the sender when it is made.
    auto [event_tx, event_rx] = runtime::make_unbounded_channel<Event>();
    event_tx_ = std::move(event_tx);
    event_rx_ = std::move(event_rx);

    logger()->info("Loading speakers");
    hosts_.clear();
    // Hosts given in the options replace the system's own. The conditional yields a temporary
    // vector that lives as long as the loop, so the list in the options is copied and stays
    // intact.
    for (auto& host : options_.hosts.empty() ? available_hosts() : options_.hosts) {
        // The host's thread only queues the news; the loop looks at the devices.
        host->set_listener([tx = device_change_tx_]() mutable { (void)tx.try_send({}); });
        hosts_[host->id()] = host;
    }
    for (auto& [id, host] : hosts_) {
        auto listed = device::list_output_devices(*host, true);
        if (!listed) {
            // A host that cannot be listed now is no error: it keeps its listener, and its next
            // change lists it again through handle_device_change.
            continue;
        }
        for (auto& device : *listed) {
            // The key is copied first because the device that holds it is moved in the same call.
            auto key = device.id;
            devices_.insert_or_assign(std::move(key), std::move(device));
        }
    }
}

Status Orchestrator::run(runtime::Receiver<OrchestratorCommand> commands, std::stop_token stop) {
    try {
        runtime_ = std::make_unique<runtime::ThreadPool>("orchestrator", options_.worker_threads);
        // The zone players' blocking calls share a fixed pool: its threads
        // start with the runtime, not on a zone's first load.
        (void)runtime::blocking_pool();
    } catch (const std::exception& failure) {
        return error(failure.what());  // `commands` goes, and the queue closes
    }
    try {
        // A stop request or an exception ends the loop, and either way shutdown still runs and run
        // returns success. Only a failure to set up the thread pools is returned as an error.
        loop(commands, stop);
    } catch (...) {
        runtime::report_task_failure("orchestrator loop", std::current_exception());
    }
    shutdown();
    return {};
}

void Orchestrator::shutdown() {
    // This drops the map's hold on the zone players, and the streams close next, so nothing sounds
    // while join waits for pending tasks. The pool exists here because run returns early when it
    // cannot create it.
    zone_players_.clear();
    for (auto& [id, device] : devices_) {
        device.stream.reset();
        device.mixer.reset();
    }
    // Pending tasks finish their zone's work (every wait inside a zone
    // player is bounded); then the workers end.
    runtime_->join();
    runtime_.reset();
}

// The loop blocks its plain thread in poll() on the queues' wake-up
// descriptor: a coroutine's wait would add and remove the descriptor in a
// reactor on every pass, on the path of every command.
void Orchestrator::loop(runtime::Receiver<OrchestratorCommand>& commands, std::stop_token stop) {
    using Queues = runtime::Select<OrchestratorCommand, Event, InterruptionType, DeviceChange>;
    auto select =
        options_.queue_seed
            ? std::make_unique<Queues>(*options_.queue_seed, commands, event_rx_, interruption_rx_,
                                       device_change_rx_)
            : std::make_unique<Queues>(commands, event_rx_, interruption_rx_, device_change_rx_);
    // Stop is looked at between items: a handler that has begun finishes, and whatever is still
    // queued is left unhandled.
    while (!stop.stop_requested()) {
        auto item = select->blocking_receive(stop);
        if (!item) {
            return;  // stopped, or all three queues are closed (never after init)
        }
        // The index is the type's position in Queues, so the cases must follow that order. A
        // device change carries no detail; its handler lists every host afresh.
        switch (item->index()) {
            case 0:
                handle_command(std::get<0>(std::move(*item)));
                break;
            case 1:
                handle_zone_player_event(std::get<1>(std::move(*item)));
                break;
            case 2:
                handle_interruption(std::get<2>(std::move(*item)));
                break;
            default:
                handle_device_change();
                break;
        }
    }
}

void Orchestrator::handle_command(OrchestratorCommand command) {
    // Failures reach the log only; the sender of the command is not told through this path.
    const auto log_failure = [](const char* prefix, const Status& status) {
        if (!status) {
            logger()->error("{}{}", prefix, status.error());
        }
    };
    // Each handler takes its request by reference and may move out of it, since the command is
    // this call's own copy. There is no catch-all, so a new command type does not compile until it
    // has a handler here.
    std::visit(
        Overloaded{
            [&](command::InitPlayer& request) {
                init_zone_player(request.zone_id, request.device_id, std::move(request.channels),
                                 request.is_advanced_mode);
            },
            [&](command::EnableChannel& request) {
                log_failure("Failed to enable channel: ", enable_channel(std::move(request)));
            },
            [&](command::DisableChannel& request) {
                log_failure("Failed to disable channel: ", disable_channel(std::move(request)));
            },
            [&](command::Load& request) {
                log_failure("Failed to load: ", load(std::move(request.load)));
            },
            [&](command::Play& request) {
                log_failure("Failed to play: ", play(std::move(request)));
            },
            [&](command::Pause& request) {
                log_failure("Failed to pause: ", pause(std::move(request)));
            },
            [&](command::Stop& request) {
                log_failure("Failed to stop: ", stop(std::move(request)));
            },
            [&](command::Seek& request) {
                log_failure("Failed to seek: ", seek(std::move(request)));
            },
            [&](command::SetVolume& request) {
                log_failure("Failed to set volume: ", set_volume(std::move(request)));
            },
            [&](command::SetChannelVolume& request) {
                log_failure("Failed to set channel volume: ",
                            set_channel_volume(std::move(request)));
            },
            [&](command::GetSpeakers& request) { get_speakers(std::move(request.reply)); },
            [&](command::GetDefaultSpeaker& request) {
                log_failure("Failed to get default speaker: ",
                            get_default_speaker(std::move(request.reply)));
            },
            [&](command::GetVolume& request) {
                log_failure("Failed to get volume: ", get_volume(std::move(request)));
            },
            [&](command::ClearZonePlayers&) { clear_zone_players(); },
            [&](command::SetSentryUser& request) {
                set_sentry_user(std::move(request.id), std::move(request.email),
                                std::move(request.account_id));
            },
        },
        command);
}

// ---- zone players, speakers, page events ---------------------------------------

void Orchestrator::init_zone_player(const std::string& zone_id, const std::string& device_id,
                                    std::vector<std::uint16_t> channels, bool is_advanced_mode) {
    // The key is the pair: one zone may have a player on each of several devices. A repeated pair
    // changes nothing, so the existing player keeps its channels and mode until the players are
    // cleared.
    if (zone_players_.contains(ZoneKey{zone_id, device_id})) {
        logger()->error("Zone player already exists for Zone Id: {}, Device Id: {}", zone_id,
                        device_id);
        return;
    }
    auto zone = std::make_shared<ZonePlayer>(zone_id, device_id, is_advanced_mode, local_dir_,
                                             http_client_, options_.player);
    logger()->debug("Initializing zone {}{}", logging::debug_quoted(zone_id),
                    is_advanced_mode ? " in Advanced Mode" : " in Simple Mode");
    if (event_tx_) {
        zone->player.set_event_tx(*event_tx_);
    }
    // Nobody else holds the new zone player yet: no lock needed.
    const auto found = devices_.find(device_id);
    // An unknown device becomes a null pointer, which open_mixer answers with false, so the branch
    // below may use the pointer unchecked. The call also opens the device's stream if it is not
    // open yet.
    if (auto* device = found != devices_.end() ? &found->second : nullptr; open_mixer(device)) {
        zone->player.init(device->mixer, device->default_config.channels, channels);
    } else {
        // The sound server is not up yet, or the device is not plugged in:
        // the zone waits for it like a zone whose device went away.
        logger()->warn("Output device not available: {}; zone {} plays once it appears",
                       logging::debug_quoted(device_id), logging::debug_quoted(zone_id));
        zone->player.await_device(std::move(channels));
        // The id is noted even when no listing has shown it yet. Every device change tries
        // regain_device on each noted id, and the first that succeeds hands the mixer to the
        // waiting zones.
        lost_devices_.insert(device_id);
    }
    // Added last on purpose: if open_mixer has just regained a lost device, the tasks it started
    // went to the zones already in the map, while this one got its mixer directly from init.
    zone_players_.emplace(ZoneKey{zone_id, device_id}, std::move(zone));
}

bool Orchestrator::open_mixer(device::Device* device) {
    // Null gives false, and a device that already has a mixer gives true without touching its
    // stream.
    if (device == nullptr || device->mixer) {
        return device != nullptr;
    }
    if (device_lost(device->id)) {
        return regain_device(device->id);  // reopens it for its other zones too
    }
    const auto host = hosts_.find(device->host_id);
    // The order of the tests matters: the host is dereferenced only after it is known to exist,
    // and an unplugged device is not opened at all.
    return device->present && host != hosts_.end() && device->open_rodio_stream(*host->second);
}

SpeakerResponse Orchestrator::speaker_of(const device::Device& device) const {
    // 1.0 is the answer when no zone plays on the device or when all of its zones are busy.
    SpeakerResponse speaker{device.info(), 1.0F};
    // Never waits: a zone busy with a command does not count.
    for (const auto& [key, zone] : zone_players_) {
        auto guard = zone->mutex.try_lock();
        if (!guard) {
            continue;
        }
        // The first free zone on the device decides. With two zones at 0.3 and 0.8 the answer is
        // whichever the map yields first, or the other one if that is locked.
        if (*zone->player.device_id() == device.id) {
            speaker.volume = zone->player.get_volume();
            break;
        }
    }
    return speaker;
}

void Orchestrator::get_speakers(runtime::ReplySender<std::vector<SpeakerResponse>> reply) {
    logger()->info("Issuing get_speakers command");
    std::vector<SpeakerResponse> speakers;
    for (const auto& [id, device] : devices_) {
        // Devices that have gone keep their record for their zones, so they must be skipped here.
        if (device.present) {
            speakers.push_back(speaker_of(device));
        }
    }
    // The text is built only if it will be logged, and before the send below moves the list away.
    if (logger()->should_log(spdlog::level::debug)) {
        logger()->debug("speakers: {}", to_string(speakers));
    }
    if (auto sent = reply.send(std::move(speakers)); !sent) {
        logger()->error("Failed to send speakers: {}", sent.error());
    }
}

Status Orchestrator::get_default_speaker(runtime::ReplySender<SpeakerResponse> reply) {
    logger()->info("Issuing get_default_speaker command");
    const auto found = devices_.find(std::string(device::kDefaultDeviceId));
    if (found == devices_.end()) {
        // The reply is dropped unsent on this path; the error itself goes to the log in
        // handle_command.
        return error("Device not found: " + std::string(device::kDefaultDeviceId));
    }
    auto speaker = speaker_of(found->second);
    if (logger()->should_log(spdlog::level::debug)) {
        logger()->debug("default speaker: {}", to_string(speaker));
    }
    if (auto sent = reply.send(std::move(speaker)); !sent) {
        return error("Failed to send default speaker: " + sent.error());
    }
    return {};
}

void Orchestrator::clear_zone_players() {
    // Devices, their open streams and the list of lost devices stay as they are, so a zone set up
    // again reuses a mixer that is already open.
    zone_players_.clear();
}

void Orchestrator::set_sentry_user(std::string id, std::string email, std::string account_id) {
    // The client's user applies to the reports of every thread.
    crash_report::set_user(std::move(id), std::move(email), std::move(account_id));
}

void Orchestrator::handle_zone_player_event(Event event) {
    if (!app_handle_) {
        logger()->error("AppHandle not initialized");
        return;
    }
    const auto name = std::string(page_event_name(event.event_type));
    // Braces evaluate from left to right, so both ids are copied before the event is moved; with
    // parentheses that order would not be guaranteed. Both ids must be set, as they are
    // dereferenced unchecked.
    ZonePlayerEvent payload{*event.player_id, *event.device_id, std::move(event)};
    app_handle_->emit(name, to_json(payload));
}

// ---- the orchestrator thread ---------------------------------------------------

std::thread start_orchestrator_thread(std::shared_ptr<shell::AppHandle> app_handle,
                                      runtime::Receiver<OrchestratorCommand> commands,
                                      OrchestratorOptions options, std::stop_token stop) {
    // run_thread takes a copyable function; the receiver is move-only.
    auto shared_commands =
        std::make_shared<runtime::Receiver<OrchestratorCommand>>(std::move(commands));
    return runtime::run_thread("orchestrator", [app_handle = std::move(app_handle), shared_commands,
                                                options = std::move(options), stop]() mutable {
        // Built inside the thread, so construction, loop and destruction all happen there. The
        // captures are moved out, which means this function can run only once.
        Orchestrator orchestrator(std::move(options));
        orchestrator.init(std::move(app_handle));
        if (auto ran = orchestrator.run(std::move(*shared_commands), stop); !ran) {
            throw std::runtime_error("Orchestrator error: " + logging::debug_quoted(ran.error()));
        }
    });
}

}  // namespace velmora::orchestrator
