/*
 * The bodies of the zone tasks, each a coroutine that run_locked awaits while it holds the zone's
 * lock, so they use the player and the stop flag without locking. They take their arguments by
 * value because the loop's request is gone by the time they run. The command that queued them has
 * already returned, so failures of a load, a seek or a reply are logged here. A stop during an
 * interruption only sets the flag; a restore or a regained device uses it up, and a new load
 * clears it.
 */
#include "orchestrator/zone_tasks.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include "logging/logger.hpp"

namespace velmora::orchestrator {

std::shared_ptr<spdlog::logger> logger() {
    return logging::logger("orchestrator");
}

asio::awaitable<void> load_work(SharedZonePlayer zone, LoadCommand request) {
    logger()->debug("Got zone_player lock: {} for zone_id: {} for device_id: {}", request.song_id,
                    request.zone_id, request.device_id);
    std::optional<multi_channel_player::Duration> duration;
    if (request.duration) {
        duration = std::chrono::duration_cast<multi_channel_player::Duration>(*request.duration);
    }
    // A new load overrides an earlier stop; left set, the flag would make the next restore stop
    // this song.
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
    // The co_return makes this a coroutine, so the body waits for the lock; a plain function would
    // run on the loop as soon as it was called.
    co_return;
}

asio::awaitable<void> pause_work(SharedZonePlayer zone, runtime::ReplySender<std::uint64_t> reply) {
    zone->player.pause();
    // Read after the pause and under the same lock, so the position sent is the one the zone
    // paused at.
    if (auto sent = reply.send(zone->player.get_position_ms()); !sent) {
        logger()->error("Failed to send position: {}", sent.error());
    }
    co_return;
}

asio::awaitable<void> stop_work(SharedZonePlayer zone) {
    auto& player = zone->player;
    // Both conditions are needed: without a snapshot there is no restore to act on the flag, so a
    // zone that merely lacks a sink takes the ordinary stop.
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

asio::awaitable<void> channel_work(SharedZonePlayer zone, std::uint16_t channel, float volume,
                                   bool enabled, bool advanced_only) {
    // The mode is read here, under the lock, and not when the command is issued. For example,
    // disable_channel passes 0.0, false and true, which does nothing unless the zone is in
    // advanced mode.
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
    // The snapshot comes before the pause and the loss of the sink, so it records the zone as the
    // interruption found it. A second snapshot would record the paused zone instead, hence the
    // early return above.
    player.save_state();
    player.pause();
    player.drop_sink();
}

asio::awaitable<void> restore_work(SharedZonePlayer zone, std::shared_ptr<audio::Mixer> mixer,
                                   bool stay_paused) {
    // Read and cleared in one step, so one stop affects one restore. With stopped true and
    // stay_paused false, the zone is restored paused and then stopped, and no music is heard in
    // between.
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

asio::awaitable<void> regain_device_work(SharedZonePlayer zone, std::shared_ptr<audio::Mixer> mixer,
                                         std::uint16_t channel_count) {
    const bool stopped = std::exchange(zone->stopped_while_interrupted, false);
    if (stopped) {
        // regain_device takes no stay-paused argument as restore does, so the pause has to come
        // first.
        zone->player.pause();  // the song comes back only to be stopped: never heard
    }
    auto regaining = zone->player.regain_device(std::move(mixer), channel_count);
    co_await std::move(regaining);
    if (stopped) {
        auto stopping = zone->player.stop();
        co_await std::move(stopping);
    }
}

asio::awaitable<void> keep_load_work(SharedZonePlayer zone, LoadCommand request) {
    std::optional<multi_channel_player::Duration> duration;
    if (request.duration) {
        duration = std::chrono::duration_cast<multi_channel_player::Duration>(*request.duration);
    }
    zone->stopped_while_interrupted = false;
    // Same arguments as load_song, but nothing is awaited: the player just keeps the request.
    zone->player.keep_load(std::move(request.song_id), std::move(request.song_signed_url), duration,
                           request.position_ms, request.autoplay);
    co_return;
}

// Runs `work` holding the zone's lock; the lock passes on when it ends.
asio::awaitable<void> run_locked(runtime::AsyncMutex::Guard guard, asio::awaitable<void> work) {
    // The guard sits in this coroutine's frame, so the lock stays held while the work is
    // suspended, for instance during a slow load.
    co_await std::move(work);
    guard.unlock();
}

}  // namespace velmora::orchestrator
