#pragma once
// The orchestrator: the one owner of the audio hosts, the output devices with
// their open streams, the zone players and the interruption state. It runs on
// a thread of its own (start_orchestrator_thread) and takes one item per pass
// from four queues: requests of the native commands, zone-player events,
// audio-session interruptions and device changes reported by the hosts.
//
// Threads:
//   - Every field is owned by the orchestrator thread: the loop alone reads
//     and changes them, so none is locked.
//   - Player command tasks run on the orchestrator's runtime (64 workers).
//     Each holds one shared zone player and takes its FIFO async mutex; the
//     tasks of one zone player run one at a time in the order the loop
//     started them, and zones never wait for each other.
//   - The loop never waits for a zone player's lock: pausing every zone when
//     an interruption begins and restoring them when it ends are tasks queued
//     on each zone's lock like commands, so a zone busy with a slow load
//     holds up only itself.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <asio.hpp>

#include "audio/output.hpp"
#include "base/result.hpp"
#include "device/device.hpp"
#include "interruption/interruption_manager.hpp"
#include "multi_channel_player/multi_channel_player.hpp"
#include "net/http_client.hpp"
#include "orchestrator/orchestrator_command.hpp"
#include "orchestrator/zone_player_event.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/channel.hpp"
#include "runtime/thread_pool.hpp"
#include "shell/app_handle.hpp"

namespace velmora::orchestrator {

// A zone player and the lock its commands take.
struct ZonePlayer {
    template <class... Args>
    explicit ZonePlayer(Args&&... args) : player(std::forward<Args>(args)...) {}

    runtime::AsyncMutex mutex;
    multi_channel_player::MultiChannelPlayer player;  // guarded by mutex
    // A stop arrived while an interruption held the zone's snapshot: the
    // restore must not bring that music back. Guarded by mutex.
    bool stopped_while_interrupted = false;
};
using SharedZonePlayer = std::shared_ptr<ZonePlayer>;

struct ZoneKey {
    std::string zone_id;
    std::string device_id;
    bool operator==(const ZoneKey&) const = default;
};

struct ZoneKeyHash {
    std::size_t operator()(const ZoneKey& key) const;
};

// A host reported a change: devices came or went, a stream was lost, the
// connection to the sound server broke or came back.
struct DeviceChange {};

struct OrchestratorOptions {
    // The audio hosts; empty: every host the output layer can reach (here
    // PulseAudio).
    std::vector<std::shared_ptr<audio::OutputHost>> hosts;
    interruption::InterruptionManagerOptions interruption;
    net::HttpClientSettings http;  // connect time-out 5 s
    multi_channel_player::PlayerOptions player;
    std::size_t worker_threads = 64;
    // Seeds the loop's choice among ready queues (tests); none: random.
    std::optional<std::uint64_t> queue_seed;
};

class Orchestrator {
  public:
    // Orchestrator::new: no zone players, devices or hosts yet; the
    // interruption queue and its manager, and the shared HTTP client.
    explicit Orchestrator(OrchestratorOptions options = {});
    ~Orchestrator();
    Orchestrator(const Orchestrator&) = delete;
    Orchestrator& operator=(const Orchestrator&) = delete;

    // Keeps the handle, resolves the local data directory, starts observing
    // interruptions, creates the zone-player event queue and lists the
    // output devices.
    void init(std::shared_ptr<shell::AppHandle> app_handle);

    // Builds the runtime and runs the loop on the calling thread until `stop`
    // is requested (the native core asks when the program quits), then stops
    // the zones, closes the devices and joins the runtime. Fails only when
    // the runtime cannot be built; the command queue then closes.
    Status run(runtime::Receiver<OrchestratorCommand> commands, std::stop_token stop = {});

  private:
    using Event = multi_channel_player::MultiChannelPlayerEvent;
    using InterruptionType = interruption::InterruptionType;

    void loop(runtime::Receiver<OrchestratorCommand>& commands, std::stop_token stop);
    void handle_command(OrchestratorCommand command);
    void shutdown();

    // Inline handlers.
    void init_zone_player(const std::string& zone_id, const std::string& device_id,
                          std::vector<std::uint16_t> channels, bool is_advanced_mode);
    void get_speakers(runtime::ReplySender<std::vector<SpeakerResponse>> reply);
    Status get_default_speaker(runtime::ReplySender<SpeakerResponse> reply);
    void clear_zone_players();
    void set_sentry_user(std::string id, std::string email, std::string account_id);
    void handle_zone_player_event(Event event);
    SpeakerResponse speaker_of(const device::Device& device) const;

    // Player commands (player_commands.cpp): each starts its task, or fails
    // with the not-found text.
    Status enable_channel(command::EnableChannel request);
    Status disable_channel(command::DisableChannel request);
    Status load(LoadCommand request);
    Status play(command::Play request);
    Status pause(command::Pause request);
    Status stop(command::Stop request);
    Status seek(command::Seek request);
    Status set_volume(command::SetVolume request);
    Status set_channel_volume(command::SetChannelVolume request);
    Status get_volume(command::GetVolume request);
    void cancel_download_in_progress(const std::string& zone_id,
                                     const std::string& device_id) const;
    Result<SharedZonePlayer> find_zone_player(const std::string& zone_id,
                                              const std::string& device_id) const;
    void start_task(const SharedZonePlayer& zone, asio::awaitable<void> work, const char* name);
    // Finds the zone player, logs the start line and starts make_work(zone)
    // as its task.
    template <class MakeWork>
    Status start_command(const std::string& zone_id, const std::string& device_id,
                         const std::string& start_line, const char* name, MakeWork make_work);

    // Devices that come and go (devices.cpp).
    // Lists the devices again; when the present ones changed, the page is
    // told ("speakers://changed").
    void handle_device_change();
    std::set<std::string> present_device_ids() const;
    void refresh_devices(const std::string& host_id, audio::OutputHost& host);
    void lose_device(device::Device& device);
    // Reopens a lost device that is listed again; its zones get it back.
    // False when it is still missing.
    bool regain_device(const std::string& device_id);
    // Whether the device (null: unknown) has a stream with its mixer now,
    // opening it when it can.
    bool open_mixer(device::Device* device);
    bool device_lost(const std::string& device_id) const {
        return lost_devices_.contains(device_id);
    }

    // Interruptions (interruptions.cpp).
    void handle_interruption(InterruptionType interruption);
    void interrupt_all_players();
    void restore_all_players(bool stay_paused);
    std::shared_ptr<audio::Mixer> reopened_mixer(const std::string& device_id);

    OrchestratorOptions options_;
    std::unordered_map<ZoneKey, SharedZonePlayer, ZoneKeyHash> zone_players_;
    std::shared_ptr<shell::AppHandle> app_handle_;
    std::optional<runtime::Sender<Event>> event_tx_;
    runtime::Receiver<Event> event_rx_;  // empty (closed) until init
    std::optional<std::filesystem::path> local_dir_;
    runtime::Receiver<InterruptionType> interruption_rx_;
    runtime::Sender<DeviceChange> device_change_tx_;
    runtime::Receiver<DeviceChange> device_change_rx_;
    // Devices whose stream was lost while in use; their zones wait for them.
    std::unordered_set<std::string> lost_devices_;
    std::unique_ptr<interruption::InterruptionManager> interruption_manager_;
    std::unordered_map<std::string, std::shared_ptr<audio::OutputHost>> hosts_;
    std::unordered_map<std::string, device::Device> devices_;
    net::SharedHttpClient http_client_;
    bool is_interrupted_ = false;

    // Built by run(). The loop queues each task on its zone's lock before
    // the task starts, so a zone's tasks run in the order the loop started them.
    std::unique_ptr<runtime::ThreadPool> runtime_;
};

// The orchestrator thread, as the set-up step starts it: Orchestrator::new,
// init with the handle, then run with the receiving end of the command
// queue. A failure stops this thread alone ("Orchestrator error: ") and is reported as a crash; the
// receiving end goes with it, so later sends fail with "channel closed". The caller requests `stop`
// and joins the thread (core::NativeCore does).
std::thread start_orchestrator_thread(std::shared_ptr<shell::AppHandle> app_handle,
                                      runtime::Receiver<OrchestratorCommand> commands,
                                      OrchestratorOptions options = {}, std::stop_token stop = {});

}  // namespace velmora::orchestrator
