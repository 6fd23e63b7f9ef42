#pragma once
// The zone player: plays one song at a time for one zone on one output device,
// through a one-source sink on the device's mixer, with per-output-channel
// volumes in Advanced Mode. Every change is reported as a
// MultiChannelPlayerEvent on the zone-player event queue.
//
// Threads and locks:
//   - Every operation runs in a task of the orchestrator's runtime that holds
//     the player's async mutex (kept by the orchestrator), so operations of
//     one player never overlap. Fields without a lock of their own below are
//     owned by that task.
//   - The audio thread never touches the player: it reads `channel_volumes`
//     (channel-volume refresh, atomics) and the source's Controls (atomics);
//     its reports go through the report pump, whose thread reads
//     `failed_play_request_id`.
//   - Blocking work (opening a stream, opening a decoder, a seek handshake)
//     runs on a thread of its own while the calling coroutine waits, so no
//     Asio worker is held.
//   - Lock order: the player's async mutex, then the song's.

#include <array>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/decoded_source.hpp"
#include "audio/mixer.hpp"
#include "base/guarded.hpp"
#include "base/result.hpp"
#include "multi_channel_player/player_event.hpp"
#include "net/http_client.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/channel.hpp"
#include "single_source_sink/single_source_sink.hpp"
#include "song/download_watchdog.hpp"
#include "song/song.hpp"

namespace velmora::multi_channel_player {

using Duration = song::Duration;
using EventSender = runtime::Sender<MultiChannelPlayerEvent>;

// The per-channel volumes the audio thread copies into a zone's channel
// adaptor: each an atomic, so neither side ever waits for the other.
class ChannelVolumeCells {
  public:
    static constexpr std::size_t kMaxChannels = 64;

    std::vector<float> get() const {
        std::vector<float> out(count_.load(std::memory_order_acquire));
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = values_[i].load(std::memory_order_relaxed);
        }
        return out;
    }
    void set(const std::vector<float>& volumes) {
        const std::size_t n = std::min(volumes.size(), kMaxChannels);
        for (std::size_t i = 0; i < n; ++i) {
            values_[i].store(volumes[i], std::memory_order_relaxed);
        }
        count_.store(n, std::memory_order_release);
    }
    // Audio thread.
    void copy_to(std::span<float> adaptor) const {
        const std::size_t n = std::min(adaptor.size(), count_.load(std::memory_order_acquire));
        for (std::size_t i = 0; i < n; ++i) {
            adaptor[i] = values_[i].load(std::memory_order_relaxed);
        }
    }

  private:
    std::array<std::atomic<float>, kMaxChannels> values_{};
    std::atomic<std::size_t> count_{0};
};

using ChannelTable = std::shared_ptr<Guarded<std::vector<ChannelData>>>;
using VolumeTable = std::shared_ptr<ChannelVolumeCells>;
using FailedRequestCell = std::shared_ptr<Guarded<std::uint64_t>>;

// A song shared by its player and the watch over its download.
struct SharedSong {
    explicit SharedSong(song::Song s) : song(std::move(s)) {}
    runtime::AsyncMutex mutex;
    song::Song song;
};

struct PlayerOptions {
    // The wait between download checks (tests step it by hand).
    std::shared_ptr<runtime::Clock> watch_clock = runtime::system_clock();
    // Longest wait for the audio thread to answer a seek.
    std::chrono::milliseconds seek_timeout = single_source_sink::SingleSourceSink::kSeekTimeout;
};

class MultiChannelPlayer {
  public:
    MultiChannelPlayer(std::string player_id, std::string device_id, bool is_advanced_mode,
                       std::optional<std::filesystem::path> local_dir,
                       net::SharedHttpClient http_client, PlayerOptions options = {});
    // Cancels the current song's download: a player that goes away (zones
    // cleared) leaves no download running and no watch to report it.
    ~MultiChannelPlayer();
    MultiChannelPlayer(const MultiChannelPlayer&) = delete;
    MultiChannelPlayer& operator=(const MultiChannelPlayer&) = delete;

    void set_event_tx(EventSender event_tx) { event_tx_ = std::move(event_tx); }

    // Installs an empty sink on the device's mixer and, in Advanced Mode with
    // channels, the channel table. Only the first call does anything; never
    // fails.
    void init(std::shared_ptr<audio::Mixer> mixer, std::uint16_t channel_count,
              const std::vector<std::uint16_t>& channels);

    // Transport.
    void play();
    void pause();
    asio::awaitable<void> stop();
    // Blocks (on a thread of its own) until the audio thread has landed the
    // seek or the seek time-out has passed.
    asio::awaitable<Status> seek(std::uint64_t position_ms);
    void set_volume(float volume);
    float get_volume() const;
    std::uint64_t position_ms() const;
    std::uint64_t get_position_ms() const { return position_ms(); }

    // Channels (Advanced Mode only).
    void set_channel_volume(std::uint16_t channel, float volume, bool enabled);
    static void trigger_channel_volumes_update(const ChannelTable& channel_data,
                                               const VolumeTable& channel_volumes);

    // Loading. The caller holds the player's lock for the whole call. A load
    // gets a new request id, unless it carries out a request that already has
    // one (a load kept while the device was away).
    asio::awaitable<Status> load_song(std::string song_id,
                                      std::optional<std::string> song_signed_url,
                                      std::optional<Duration> duration, std::uint64_t position_ms,
                                      bool autoplay,
                                      std::optional<std::uint64_t> request_id = std::nullopt);
    asio::awaitable<void> cancel_current_song_download();
    // Cancels the current song's download while it is in progress. Callable
    // from any thread without the player's lock, so that a stop or a load can
    // end a load that waits on a slow server instead of queueing behind it
    // (its blocked reads fail at once and it lets go of the lock).
    void cancel_download_in_progress() const;

    // Audio-session interruptions. save_state snapshots position, status and
    // volume (only when no snapshot is pending); drop_sink takes the sink away
    // (its source stops) and keeps the zone's volume for the next source;
    // restore installs a new sink on `mixer` and reloads the saved song.
    void save_state();
    void drop_sink();
    asio::awaitable<void> restore(std::shared_ptr<audio::Mixer> mixer, bool stay_paused);

    // The zone's device went away: a playing song is paused (the page hears
    // Paused), its position and song are kept for when the device returns,
    // and the sink goes with its source, decoder thread and download. While
    // it is away, play, pause, seek and load change only the zone's wish:
    // what it does once the device is back.
    void lose_device();
    // A zone created before its device is there (the sound server not up
    // yet, or the device not plugged in): it waits as if its device were
    // lost; `channels` are the Advanced Mode channels it was created with.
    void await_device(std::vector<std::uint16_t> channels);
    // The device is back on `mixer` (with `channel_count` channels): the
    // zone's wish is carried out. Its song is loaded again at its position
    // and plays when it played at the loss or a play came meanwhile (the
    // loss paused it, not a person); a zone without a song gets an empty sink.
    asio::awaitable<void> regain_device(std::shared_ptr<audio::Mixer> mixer,
                                        std::uint16_t channel_count);
    // A load while the device is away: kept as the zone's song for when the
    // device returns (it plays then when `autoplay`). It gets its request id
    // now (PlayRequestIdChanged), and every event of it carries that id, the
    // load once the device is back included.
    void keep_load(std::string song_id, std::optional<std::string> song_signed_url,
                   std::optional<Duration> duration, std::uint64_t position_ms, bool autoplay);

    // Sends one event on the zone-player event queue; never fails.
    void notify(MultiChannelPlayerEvent event) const;

    // Accessors.
    SharedText current_song_id() const;
    std::vector<ChannelData> channel_data() const { return channel_data_->get(); }
    std::vector<float> channel_volumes() const { return channel_volumes_->get(); }
    std::optional<PlayStatus> current_play_status() const;
    const SharedText& player_id() const { return player_id_; }
    const SharedText& device_id() const { return device_id_; }
    std::optional<std::uint64_t> play_request_id() const { return play_request_id_; }
    std::uint64_t failed_play_request_id() const { return failed_play_request_id_->get(); }
    bool is_advanced_mode() const { return is_advanced_mode_; }
    bool initialized() const { return initialized_; }
    bool has_sink() const { return sink_ != nullptr; }
    std::optional<std::uint16_t> channel_count() const { return channel_count_; }
    bool has_saved_state() const { return has_saved_state_; }
    std::uint64_t saved_position_ms() const { return saved_position_ms_; }
    PlayStatus saved_play_status() const { return saved_play_status_; }
    const std::shared_ptr<SharedSong>& current_song() const { return current_song_; }

  private:
    struct LoadContext;

    // The controls of a source that can still sound: none without a sink, a
    // source, or once the source was stopped.
    single_source_sink::Controls* live_controls() const;
    MultiChannelPlayerEvent state_event(MultiChannelPlayerEventType type) const;
    void install_sink(std::shared_ptr<audio::Mixer> mixer);

    asio::awaitable<Status> load_local_song(const LoadContext& load);
    asio::awaitable<Status> load_remote_song(const LoadContext& load);
    // Wraps the decoded song in the player's stages and hands it to the sink.
    // On failure `decoded` stays with the caller.
    Status hand_over(std::unique_ptr<audio::Source>& decoded, const LoadContext& load);
    void fail_current_load();
    void start_stall_monitor(const LoadContext& load, const net::CancellationToken& token,
                             std::shared_ptr<audio::Starvation> starvation,
                             asio::any_io_executor executor);

    // A load that came while the device was away; restore loads it.
    struct KeptLoad {
        std::string song_id;
        std::optional<std::string> signed_url;
        std::optional<Duration> duration;
        std::uint64_t request_id = 0;
    };
    // Whether the zone has a song to bring back at a restore.
    bool has_song_to_restore() const { return kept_load_.has_value() || current_song_ != nullptr; }

    std::optional<std::uint64_t> play_request_id_;
    std::optional<KeptLoad> kept_load_;
    // The Advanced Mode channels of a zone that awaits its device.
    std::vector<std::uint16_t> awaited_channels_;
    std::uint64_t saved_position_ms_ = 0;
    PlayStatus saved_play_status_ = PlayStatus::Stopped;
    bool has_saved_state_ = false;
    // The zone's volume while it has no source to hold it (before its first
    // song, or after an interruption dropped the sink): given to the next source.
    std::optional<float> saved_volume_;
    SharedText player_id_;
    SharedText device_id_;
    SharedText song_id_;  // null: no song
    std::optional<std::filesystem::path> local_dir_;
    ChannelTable channel_data_;
    VolumeTable channel_volumes_;
    FailedRequestCell failed_play_request_id_;
    net::SharedHttpClient http_client_;
    std::unique_ptr<single_source_sink::SingleSourceSink> sink_;
    std::shared_ptr<SharedSong> current_song_;
    // The current song's download, for cancel_download_in_progress. A cancel
    // that comes while the load still waits for the response headers (no
    // transfer to cancel yet) marks it abandoned; the load checks the mark
    // once the transfer exists.
    struct DownloadInProgress {
        song::SongDownload download;
        std::shared_ptr<std::atomic<bool>> abandoned;
    };
    std::shared_ptr<Guarded<std::optional<DownloadInProgress>>> current_download_ =
        std::make_shared<Guarded<std::optional<DownloadInProgress>>>();
    std::optional<EventSender> event_tx_;
    std::optional<std::uint16_t> channel_count_;
    bool initialized_ = false;
    bool is_advanced_mode_;
    PlayerOptions options_;
};

}  // namespace velmora::multi_channel_player
