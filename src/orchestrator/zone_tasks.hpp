#pragma once
// The work of each player command and of the orchestrator's own zone-wide
// steps (interruption, lost and regained devices), as tasks that run on the
// orchestrator's workers while the zone's lock is held (see run_locked).

#include <asio.hpp>
#include <cstdint>
#include <memory>

#include <spdlog/spdlog.h>

#include "audio/mixer.hpp"
#include "orchestrator/orchestrator.hpp"
#include "orchestrator/orchestrator_command.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/reply.hpp"

namespace velmora::orchestrator {

// The orchestrator's log target.
std::shared_ptr<spdlog::logger> logger();

// Player commands.
asio::awaitable<void> load_work(SharedZonePlayer zone, LoadCommand request);
asio::awaitable<void> play_work(SharedZonePlayer zone);
asio::awaitable<void> pause_work(SharedZonePlayer zone, runtime::ReplySender<std::uint64_t> reply);
asio::awaitable<void> stop_work(SharedZonePlayer zone);
asio::awaitable<void> seek_work(SharedZonePlayer zone, std::uint64_t position_ms);
asio::awaitable<void> get_volume_work(SharedZonePlayer zone, runtime::ReplySender<float> reply);
asio::awaitable<void> set_volume_work(SharedZonePlayer zone, float volume);
// Enable and disable act only in Advanced Mode; set channel volume leaves
// that check to the player.
asio::awaitable<void> channel_work(SharedZonePlayer zone, std::uint16_t channel, float volume,
                                   bool enabled, bool advanced_only);

// Interruptions.
asio::awaitable<void> interrupt_work(SharedZonePlayer zone);
asio::awaitable<void> restore_work(SharedZonePlayer zone, std::shared_ptr<audio::Mixer> mixer,
                                   bool stay_paused);

// Devices that come and go.
asio::awaitable<void> lose_device_work(SharedZonePlayer zone);
asio::awaitable<void> regain_device_work(SharedZonePlayer zone, std::shared_ptr<audio::Mixer> mixer,
                                         std::uint16_t channel_count);
// A load while the zone's device is away: kept as the zone's wish.
asio::awaitable<void> keep_load_work(SharedZonePlayer zone, LoadCommand request);

// Runs `work` holding the zone's lock; the lock passes on when it ends.
asio::awaitable<void> run_locked(runtime::AsyncMutex::Guard guard, asio::awaitable<void> work);

}  // namespace velmora::orchestrator
