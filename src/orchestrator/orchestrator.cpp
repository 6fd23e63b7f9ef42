#include "orchestrator/orchestrator.hpp"

#include <cmath>
#include <functional>

#include "audio/pulse_host.hpp"
#include "crash_report/crash_report.hpp"
#include "device/device_info.hpp"
#include "interruption/audio_session.hpp"
#include "logging/debug_text.hpp"
#include "logging/logger.hpp"
#include "multi_channel_player/player_event.hpp"
#include "runtime/select.hpp"
#include "runtime/task.hpp"

namespace velmora::orchestrator {
namespace {

using multi_channel_player::MultiChannelPlayer;

auto logger() {
    return logging::logger("orchestrator");
}

const char* bool_text(bool value) {
    return value ? "true" : "false";
}

Status zone_not_found(const std::string& device_id) {
    return error("Zone Player not found for Device Id: " + device_id);
}

Status check_volume(float volume) {
    if (!std::isfinite(volume)) {
        return error(fmt::format("Volume is not a finite number: {}", volume));
    }
    return {};
}

// ---- player command tasks (the zone's lock is held while they run) ----------

asio::awaitable<void> load_work(SharedZonePlayer zone, LoadCommand request) {
    logger()->debug("Got zone_player lock: {} for zone_id: {} for device_id: {}", request.song_id,
                    request.zone_id, request.device_id);
    std::optional<multi_channel_player::Duration> duration;
    if (request.duration) {
        duration = std::chrono::duration_cast<multi_channel_player::Duration>(*request.duration);
    }
    zone->stopped_while_interrupted = false;
    auto loading =
        zone->player.load_song(std::move(request.song_id), std::move(request.song_signed_url),
                               duration, request.position_ms, request.autoplay);
    if (auto loaded = co_await std::move(loading); !loaded) {
        logger()->error("Failed to load song: {}", loaded.error());
    }
}

asio::awaitable<void> play_work(SharedZonePlayer zone) {
    zone->player.play();
    co_return;
}

asio::awaitable<void> pause_work(SharedZonePlayer zone, runtime::ReplySender<std::uint64_t> reply) {
    zone->player.pause();
    if (auto sent = reply.send(zone->player.get_position_ms()); !sent) {
        logger()->error("Failed to send position: {}", sent.error());
    }
    co_return;
}

asio::awaitable<void> stop_work(SharedZonePlayer zone) {
    auto& player = zone->player;
    if (!player.has_sink() && player.has_saved_state()) {
        // Interrupted: the zone has nothing to stop now, but its restore
        // must leave it stopped.
        zone->stopped_while_interrupted = true;
        co_return;
    }
    auto stopping = player.stop();
    co_await std::move(stopping);
}

asio::awaitable<void> seek_work(SharedZonePlayer zone, std::uint64_t position_ms) {
    auto seeking = zone->player.seek(position_ms);
    if (auto sought = co_await std::move(seeking); !sought) {
        logger()->error("Failed to seek: {}", sought.error());
    }
}

asio::awaitable<void> get_volume_work(SharedZonePlayer zone, runtime::ReplySender<float> reply) {
    if (auto sent = reply.send(zone->player.get_volume()); !sent) {
        logger()->error("Failed to send volume: {}", sent.error());
    }
    co_return;
}

asio::awaitable<void> set_volume_work(SharedZonePlayer zone, float volume) {
    zone->player.set_volume(volume);
    co_return;
}

// Enable and disable act only in Advanced Mode; set channel volume leaves
// that check to the player.
asio::awaitable<void> channel_work(SharedZonePlayer zone, std::uint16_t channel, float volume,
                                   bool enabled, bool advanced_only) {
    if (!advanced_only || zone->player.is_advanced_mode()) {
        zone->player.set_channel_volume(channel, volume, enabled);
    }
    co_return;
}

// Interruption began: snapshot, pause and take the sink away, unless an
// earlier interruption's snapshot is still pending.
asio::awaitable<void> interrupt_work(SharedZonePlayer zone) {
    auto& player = zone->player;
    if (player.has_saved_state()) {
        co_return;
    }
    player.save_state();
    player.pause();
    player.drop_sink();
}

asio::awaitable<void> restore_work(SharedZonePlayer zone, std::shared_ptr<audio::Mixer> mixer,
                                   bool stay_paused) {
    const bool stopped = std::exchange(zone->stopped_while_interrupted, false);
    auto restoring = zone->player.restore(std::move(mixer), stay_paused || stopped);
    co_await std::move(restoring);
    if (stopped) {
        auto stopping = zone->player.stop();
        co_await std::move(stopping);
    }
}

asio::awaitable<void> lose_device_work(SharedZonePlayer zone) {
    zone->player.lose_device();
    co_return;
}

asio::awaitable<void> regain_device_work(SharedZonePlayer zone,
                                         std::shared_ptr<audio::Mixer> mixer) {
    const bool stopped = std::exchange(zone->stopped_while_interrupted, false);
    auto regaining = zone->player.regain_device(std::move(mixer));
    co_await std::move(regaining);
    if (stopped) {
        auto stopping = zone->player.stop();
        co_await std::move(stopping);
    }
}

asio::awaitable<void> refuse_load_work(SharedZonePlayer zone, LoadCommand request) {
    std::optional<multi_channel_player::Duration> duration;
    if (request.duration) {
        duration = std::chrono::duration_cast<multi_channel_player::Duration>(*request.duration);
    }
    zone->stopped_while_interrupted = false;
    zone->player.refuse_load(request.song_id, duration,
                             "Output device not available: " + request.device_id);
    co_return;
}

// Runs `work` holding the zone's lock; the lock passes on when it ends.
asio::awaitable<void> run_locked(runtime::AsyncMutex::Guard guard, asio::awaitable<void> work) {
    co_await std::move(work);
    guard.unlock();
}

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
    return zone ^ (std::hash<std::string>{}(key.device_id) + 0x9e3779b97f4a7c15ULL + (zone << 6) +
                   (zone >> 2));
}

// ---- lifecycle -----------------------------------------------------------------

Orchestrator::Orchestrator(OrchestratorOptions options) : options_(std::move(options)) {
    auto [interruption_tx, interruption_rx] = runtime::make_unbounded_channel<InterruptionType>();
    interruption_rx_ = std::move(interruption_rx);
    auto [change_tx, change_rx] = runtime::make_unbounded_channel<DeviceChange>();
    device_change_tx_ = std::move(change_tx);
    device_change_rx_ = std::move(change_rx);
    interruption_manager_ = std::make_unique<interruption::InterruptionManager>(
        std::move(interruption_tx), options_.interruption);
    http_client_ = std::make_shared<const net::HttpClient>(options_.http);
}

Orchestrator::~Orchestrator() {
    for (auto& [id, host] : hosts_) {
        host->set_listener(nullptr);
    }
}

Status Orchestrator::init(std::shared_ptr<shell::AppHandle> app_handle) {
    app_handle_ = std::move(app_handle);
    local_dir_.reset();
    if (app_handle_) {
        if (auto dir = app_handle_->local_data_dir()) {
            local_dir_ = *dir;
        }
    }
    interruption_manager_->init();
    auto [event_tx, event_rx] = runtime::make_unbounded_channel<Event>();
    event_tx_ = std::move(event_tx);
    event_rx_ = std::move(event_rx);

    logger()->info("Loading speakers");
    hosts_.clear();
    for (auto& host : options_.hosts.empty() ? available_hosts() : options_.hosts) {
        // The host's thread only queues the news; the loop looks at the devices.
        host->set_listener([tx = device_change_tx_]() mutable { (void)tx.try_send({}); });
        hosts_[host->id()] = host;
    }
    for (auto& [id, host] : hosts_) {
        auto listed = device::list_output_devices(*host, true);
        if (!listed) {
            continue;
        }
        for (auto& device : *listed) {
            auto key = device.id;
            devices_.insert_or_assign(std::move(key), std::move(device));
        }
    }
    return {};
}

Status Orchestrator::run(runtime::Receiver<OrchestratorCommand> commands, std::stop_token stop) {
    try {
        runtime_ = std::make_unique<runtime::ThreadPool>("orchestrator", options_.worker_threads);
    } catch (const std::exception& failure) {
        return error(failure.what());  // `commands` goes, and the queue closes
    }
    try {
        loop(commands, stop);
    } catch (...) {
        runtime::report_task_failure("orchestrator loop", std::current_exception());
    }
    shutdown();
    return {};
}

void Orchestrator::shutdown() {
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
    while (!stop.stop_requested()) {
        auto item = select->blocking_receive(stop);
        if (!item) {
            return;  // stopped, or all three queues are closed (never after init)
        }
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
    const auto log_failure = [](const char* prefix, const Status& status) {
        if (!status) {
            logger()->error("{}{}", prefix, status.error());
        }
    };
    std::visit(
        [&](auto&& request) {
            using T = std::decay_t<decltype(request)>;
            if constexpr (std::is_same_v<T, command::InitPlayer>) {
                log_failure(
                    "Failed to initialize zone player: ",
                    init_zone_player(request.zone_id, request.device_id,
                                     std::move(request.channels), request.is_advanced_mode));
            } else if constexpr (std::is_same_v<T, command::EnableChannel>) {
                log_failure("Failed to enable channel: ", enable_channel(std::move(request)));
            } else if constexpr (std::is_same_v<T, command::DisableChannel>) {
                log_failure("Failed to disable channel: ", disable_channel(std::move(request)));
            } else if constexpr (std::is_same_v<T, command::Load>) {
                log_failure("Failed to load: ", load(std::move(request.load)));
            } else if constexpr (std::is_same_v<T, command::Play>) {
                log_failure("Failed to play: ", play(std::move(request)));
            } else if constexpr (std::is_same_v<T, command::Pause>) {
                log_failure("Failed to pause: ", pause(std::move(request)));
            } else if constexpr (std::is_same_v<T, command::Stop>) {
                log_failure("Failed to stop: ", stop(std::move(request)));
            } else if constexpr (std::is_same_v<T, command::Seek>) {
                log_failure("Failed to seek: ", seek(std::move(request)));
            } else if constexpr (std::is_same_v<T, command::SetVolume>) {
                log_failure("Failed to set volume: ", set_volume(std::move(request)));
            } else if constexpr (std::is_same_v<T, command::SetChannelVolume>) {
                log_failure("Failed to set channel volume: ",
                            set_channel_volume(std::move(request)));
            } else if constexpr (std::is_same_v<T, command::GetSpeakers>) {
                get_speakers(std::move(request.reply));
            } else if constexpr (std::is_same_v<T, command::GetDefaultSpeaker>) {
                log_failure("Failed to get default speaker: ",
                            get_default_speaker(std::move(request.reply)));
            } else if constexpr (std::is_same_v<T, command::GetVolume>) {
                log_failure("Failed to get volume: ", get_volume(std::move(request)));
            } else if constexpr (std::is_same_v<T, command::ClearZonePlayers>) {
                clear_zone_players();
            } else {
                static_assert(std::is_same_v<T, command::SetSentryUser>);
                set_sentry_user(std::move(request.id), std::move(request.email),
                                std::move(request.account_id));
            }
        },
        std::move(command));
}

// ---- zone players, speakers, page events ---------------------------------------

Status Orchestrator::init_zone_player(const std::string& zone_id, const std::string& device_id,
                                      std::vector<std::uint16_t> channels, bool is_advanced_mode) {
    const auto found = devices_.find(device_id);
    if (found == devices_.end()) {
        return error("Device not found");
    }
    auto& device = found->second;
    if (zone_players_.contains(ZoneKey{zone_id, device_id})) {
        logger()->error("Zone player already exists for Zone Id: {}, Device Id: {}", zone_id,
                        device_id);
        return {};
    }
    if (!device.mixer) {
        const auto host = hosts_.find(device.host_id);
        if (host == hosts_.end()) {
            return error("Host not found");
        }
        if (!device.open_rodio_stream(*host->second)) {
            return error("Failed to open device");
        }
    }
    auto zone = std::make_shared<ZonePlayer>(zone_id, device_id, is_advanced_mode, local_dir_,
                                             http_client_, options_.player);
    logger()->debug("Initializing zone {}{}", logging::debug_quoted(zone_id),
                    is_advanced_mode ? " in Advanced Mode" : " in Simple Mode");
    if (event_tx_) {
        zone->player.set_event_tx(*event_tx_);
    }
    // Nobody else holds the new zone player yet: no lock needed.
    (void)zone->player.init(device.mixer, device.default_config.channels, channels);
    zone_players_.emplace(ZoneKey{zone_id, device_id}, std::move(zone));
    return {};
}

SpeakerResponse Orchestrator::speaker_of(const device::Device& device) const {
    SpeakerResponse speaker{device.info(), 1.0F};
    // Never waits: a zone busy with a command does not count.
    for (const auto& [key, zone] : zone_players_) {
        auto guard = zone->mutex.try_lock();
        if (!guard) {
            continue;
        }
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
        if (device.present) {
            speakers.push_back(speaker_of(device));
        }
    }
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
    ZonePlayerEvent payload{*event.player_id, *event.device_id, std::move(event)};
    if (auto emitted = app_handle_->emit(name, to_json(payload)); !emitted) {
        logger()->error("Failed to emit event '{}': {}", name, emitted.error());
    }
}

// ---- player commands -----------------------------------------------------------

Result<SharedZonePlayer> Orchestrator::find_zone_player(const std::string& zone_id,
                                                        const std::string& device_id) const {
    const auto found = zone_players_.find(ZoneKey{zone_id, device_id});
    if (found == zone_players_.end()) {
        return error(zone_not_found(device_id).error());
    }
    return found->second;
}

void Orchestrator::start_task(const SharedZonePlayer& zone, asio::awaitable<void> work,
                              const char* name) {
    // The request joins the zone's queue now, on the loop, so the zone's
    // tasks hold its lock in the order the loop started them; once granted,
    // the task starts straight on a worker.
    auto workers = runtime_->executor();
    zone->mutex.async_lock(asio::bind_executor(
        workers, [workers, work = std::move(work), name](std::error_code,
                                                         runtime::AsyncMutex::Guard guard) mutable {
            runtime::spawn_detached(workers, run_locked(std::move(guard), std::move(work)), name);
        }));
}

static std::string issuing(const char* command, const std::string& zone_id,
                           const std::string& device_id) {
    return fmt::format("Issuing {} command for zone_id: {} for device: {}", command, zone_id,
                       device_id);
}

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
    if (auto zone = find_zone_player(zone_id, device_id)) {
        (*zone)->player.cancel_download_in_progress();
    }
}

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

Status Orchestrator::load(LoadCommand request) {
    if (is_interrupted_) {
        restore_all_players(true);
    }
    cancel_download_in_progress(request.zone_id, request.device_id);
    if (device_lost(request.device_id) && !regain_device(request.device_id)) {
        const auto start_line =
            fmt::format("Loading song: {} for zone_id: {} device_id: {} (device not available)",
                        request.song_id, request.zone_id, request.device_id);
        return start_command(request.zone_id, request.device_id, start_line, "load",
                             [&](const SharedZonePlayer& zone) {
                                 return refuse_load_work(zone, std::move(request));
                             });
    }
    const auto start_line = fmt::format("Loading song: {} for zone_id: {} device_id: {}",
                                        request.song_id, request.zone_id, request.device_id);
    return start_command(
        request.zone_id, request.device_id, start_line, "load",
        [&](const SharedZonePlayer& zone) { return load_work(zone, std::move(request)); });
}

Status Orchestrator::play(command::Play request) {
    if (is_interrupted_) {
        restore_all_players(true);
    }
    if (device_lost(request.device_id)) {
        (void)regain_device(request.device_id);  // the zone stays paused while it is missing
    }
    const auto start_line = fmt::format("Issuing play command for zone_id: {} for device_id: {}",
                                        request.zone_id, request.device_id);
    return start_command(request.zone_id, request.device_id, start_line, "play", play_work);
}

Status Orchestrator::pause(command::Pause request) {
    return start_command(
        request.zone_id, request.device_id, issuing("pause", request.zone_id, request.device_id),
        "pause",
        [&](const SharedZonePlayer& zone) { return pause_work(zone, std::move(request.reply)); });
}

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

Status Orchestrator::get_volume(command::GetVolume request) {
    return start_command(request.zone_id, request.device_id,
                         issuing("get_volume", request.zone_id, request.device_id), "get volume",
                         [&](const SharedZonePlayer& zone) {
                             return get_volume_work(zone, std::move(request.reply));
                         });
}

// ---- devices that come and go ----------------------------------------------------

void Orchestrator::handle_device_change() {
    for (auto& [host_id, host] : hosts_) {
        refresh_devices(host_id, *host);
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
            start_task(zone, regain_device_work(zone, device.mixer), "device back");
        }
    }
    return true;
}

// ---- interruptions -------------------------------------------------------------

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
        if (auto mixer = reopened_mixer(key.device_id)) {
            start_task(zone, restore_work(zone, std::move(mixer), stay_paused), "restore");
        }
    }
}

// ---- the orchestrator thread ---------------------------------------------------

std::thread start_orchestrator_thread(std::shared_ptr<shell::AppHandle> app_handle,
                                      runtime::Receiver<OrchestratorCommand> commands,
                                      OrchestratorOptions options, std::stop_token stop) {
    return crash_report::spawn_guarded_thread([app_handle = std::move(app_handle),
                                               commands = std::move(commands),
                                               options = std::move(options), stop]() mutable {
        Orchestrator orchestrator(std::move(options));
        if (auto initialized = orchestrator.init(std::move(app_handle)); !initialized) {
            throw std::runtime_error("Orchestrator init error: " +
                                     logging::debug_quoted(initialized.error()));
        }
        if (auto ran = orchestrator.run(std::move(commands), stop); !ran) {
            throw std::runtime_error("Orchestrator error: " + logging::debug_quoted(ran.error()));
        }
    });
}

}  // namespace velmora::orchestrator
