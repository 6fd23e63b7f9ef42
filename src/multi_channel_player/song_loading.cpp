// The zone player's song loading: a local file or a download that plays
// while it arrives, opened off the zone's runtime, watched for stalls and
// handed to the sink. The rest of the class is in multi_channel_player.cpp.

#include <algorithm>

#include "audio/decoded_source.hpp"
#include "audio/decoder.hpp"
#include "logging/debug_text.hpp"
#include "multi_channel_player/multi_channel_player.hpp"
#include "multi_channel_player/player_log.hpp"
#include "multi_channel_player/source_stages.hpp"
#include "multi_channel_player/stall_monitor.hpp"
#include "net/progressive_download.hpp"
#include "runtime/blocking.hpp"

namespace velmora::multi_channel_player {
namespace {

// Asked before a costly log line, since its arguments would be formatted even when the level drops
// the message.
bool debug_enabled() {
    return logger()->should_log(spdlog::level::debug);
}

std::string optional_text(const SharedText& text) {
    return text ? "Some(" + logging::debug_quoted(*text) + ")" : "None";
}

// Opens the decoder that the first bytes call for. Formats whose decoder
// needs the whole length (WAV, FLAC) refuse a stream of unknown length at
// once instead of waiting for one that never comes. Blocking: a download's
// first read waits for its prefetch.
Result<std::unique_ptr<audio::Source>> open_song_source(
    std::unique_ptr<ByteReader> reader, std::shared_ptr<std::atomic<bool>> no_progress,
    std::shared_ptr<audio::Starvation> starvation = nullptr) {
    // Sniffing and the length check only borrow the reader; open_decoder below takes it over, so
    // both have to come first.
    const auto sniffed = audio::sniff_reader(*reader);
    if (!sniffed) {
        return error(sniffed.error());
    }
    const auto format = *sniffed;
    if (format == audio::AudioFormat::Wav || format == audio::AudioFormat::Flac) {
        if (auto known = song::require_known_length(*reader, audio::format_name(format)); !known) {
            return error(known.error());
        }
    }
    auto decoder = audio::open_decoder(std::move(reader));
    if (!decoder) {
        return error(decoder.error());
    }
    audio::DecodedSource::Options options;
    // Null for a local file, which has no download to wait for; a remote load shares this object
    // with its stall monitor.
    options.starvation = std::move(starvation);
    options.no_progress = std::move(no_progress);
    return std::unique_ptr<audio::Source>(
        std::make_unique<audio::DecodedSource>(std::move(*decoder), std::move(options)));
}

}  // namespace

// What one load keeps for its whole run.
struct MultiChannelPlayer::LoadContext {
    // Copied at the start of the load, so its later events keep their own ids even after the
    // player has moved on to another request.
    LoadIdentity identity;
    std::optional<std::uint64_t> song_duration_ms;  // events; absent without duration
    Duration source_duration{0};                    // position stages; 0 without duration
    // Filled in by load_song before either branch runs, because hand_over attaches it to the
    // source.
    std::function<void()> song_ended;
    // Set by the source when its decoder makes no progress.
    std::shared_ptr<std::atomic<bool>> no_progress = std::make_shared<std::atomic<bool>>(false);
};

// The channel data, volumes and failed request id sit in shared cells because the volume refresh,
// the stall monitor and the end-of-song report hold them directly and do not go through the
// player.
MultiChannelPlayer::MultiChannelPlayer(std::string player_id, std::string device_id,
                                       bool is_advanced_mode,
                                       std::optional<std::filesystem::path> local_dir,
                                       net::SharedHttpClient http_client, PlayerOptions options)
    : player_id_(make_shared_text(std::move(player_id))),
      device_id_(make_shared_text(std::move(device_id))),
      local_dir_(std::move(local_dir)),
      channel_data_(std::make_shared<Guarded<std::vector<ChannelData>>>()),
      channel_volumes_(std::make_shared<ChannelVolumeCells>()),
      failed_play_request_id_(std::make_shared<Guarded<std::uint64_t>>()),
      http_client_(std::move(http_client)),
      is_advanced_mode_(is_advanced_mode),
      options_(std::move(options)) {}

// Cancels without the song's mutex, since a destructor cannot co_await it.
MultiChannelPlayer::~MultiChannelPlayer() {
    if (current_song_) {
        current_song_->song.download().cancel();
    }
}

asio::awaitable<void> MultiChannelPlayer::cancel_current_song_download() {
    if (!current_song_) {
        co_return;
    }
    const auto song_id = current_song_id();
    logger()->debug("Cancelling download of current song {}", *song_id);
    // A copy of the pointer keeps this song and its mutex alive while the coroutine is suspended,
    // even if current_song_ is replaced meanwhile. The load branches hold the same mutex until
    // they return, so this waits for a load still running on the song.
    auto song = current_song_;
    auto guard = co_await song->mutex.lock();
    song->song.cancel_download();
}

// Reaches the transfer through the cell that load_song fills, without the song's mutex, so it can
// cut off a load that is holding that mutex. The mark lets load_song tell such a cut from a real
// failure.
void MultiChannelPlayer::cancel_download_in_progress() const {
    const auto in_progress = current_download_->get();
    if (!in_progress) {
        return;
    }
    // Marked first: a load that keeps its transfer after this sees the mark.
    in_progress->abandoned->store(true);
    in_progress->download.cancel();
}

// Runs one load from start to finish: new request id and events, cancelling the old download,
// creating the song, the local or remote branch, then play or a status event, and last the seek.
// Success is also returned for a load that was replaced and whose branch failed for that reason.
asio::awaitable<Status> MultiChannelPlayer::load_song(std::string song_id,
                                                      std::optional<std::string> song_signed_url,
                                                      std::optional<Duration> duration,
                                                      std::uint64_t position_ms, bool autoplay,
                                                      std::optional<std::uint64_t> kept_request) {
    if (debug_enabled()) {
        logger()->debug("Inner load_song: {} for device: {} for channels: {}", song_id,
                        logging::debug_quoted(*device_id_), to_string(channel_volumes()));
    }
    if (!sink_) {
        co_return error("Sink not initialized");
    }
    // A caller that passes kept_request continues under an existing id; otherwise the load gets a
    // new one, above those given out before.
    const std::uint64_t request_id = kept_request ? *kept_request : next_play_request_id();
    LoadContext load;
    if (duration) {
        load.song_duration_ms = to_millis(*duration);
        load.source_duration = *duration;
    }
    play_request_id_ = request_id;
    // Copied, because song_id itself is moved into Song::create further down; later code reads it
    // through current_song_id().
    song_id_ = make_shared_text(song_id);
    load.identity = {player_id_, device_id_, current_song_id(), request_id};

    // The page learns the new id first and the Loading state second, both before the wait for the
    // old song's mutex, which can take a while.
    notify(state_event(MultiChannelPlayerEventType::PlayRequestIdChanged));
    auto loading = state_event(MultiChannelPlayerEventType::Loading);
    loading.play_status = PlayStatus::Loading;
    notify(std::move(loading));

    co_await cancel_current_song_download();
    auto song = song::Song::create(std::move(song_id), std::move(song_signed_url), local_dir_,
                                   duration, http_client_);
    // Asked now, as the song is moved into the shared object on the next line.
    const bool local = song.is_available_locally();
    current_song_ = std::make_shared<SharedSong>(std::move(song));
    // Each load has its own mark. The local pointer still refers to this load's mark after a later
    // load has put its own into the cell.
    const auto abandoned = std::make_shared<std::atomic<bool>>(false);
    current_download_->set(DownloadInProgress{current_song_->song.download(), abandoned});

    if (!event_tx_) {
        co_return error("Event tx not initialized");
    }
    // The callback takes a copy of the channel data as it is now. It shares the failed request
    // cell with the stall monitor, and the no_progress flag with the decoded source, so it can
    // tell a real end from a broken one.
    load.song_ended =
        create_song_ended_callback(load.identity, load.song_duration_ms, channel_data(),
                                   failed_play_request_id_, *event_tx_, load.no_progress);
    Status branch;
    if (local) {
        branch = co_await load_local_song(load);
    } else {
        if (debug_enabled()) {
            logger()->debug(
                "Begin load_remote_song: {} for Player Id: {}, device: {}, for channel: {}",
                *current_song_id(), logging::debug_quoted(*player_id_),
                logging::debug_quoted(*device_id_), to_string(channel_data()));
        }
        branch = co_await load_remote_song(load);
    }
    if (!branch && abandoned->load()) {
        // A stop or the next load replaced this one: what failed is only its
        // cut-off download, and the page has moved on to the next request.
        logger()->debug("Load of request {} replaced: {}", request_id, branch.error());
        co_return Status{};
    }
    if (!branch) {
        // A stall already reported this load (its cancel is what failed the
        // branch): the page gets one LOAD_FAILED per load.
        if (failed_play_request_id_->get() != request_id) {
            auto failed = state_event(MultiChannelPlayerEventType::LoadFailed);
            // This load's own ids overwrite what state_event filled in, because the player's
            // fields may have changed during the waits above.
            failed.song_id = load.identity.song_id;
            failed.play_request_id = request_id;
            failed.song_duration = load.song_duration_ms;
            notify(std::move(failed));
        }
        co_return branch;
    }

    if (autoplay) {
        // Without autoplay the page is still waiting for a state after Loading, so a paused or
        // stopped player reports it here. Any other status sends nothing from this place.
        play();
    } else if (const auto status = current_play_status();
               status == PlayStatus::Paused || status == PlayStatus::Stopped) {
        auto event =
            state_event(status == PlayStatus::Paused ? MultiChannelPlayerEventType::Paused
                                                     : MultiChannelPlayerEventType::Stopped);
        event.song_duration = load.song_duration_ms;
        notify(std::move(event));
    }
    // Position 0 is the start of the song and needs no seek. The seek comes after the source is in
    // the sink; if it fails, its error is returned without a LoadFailed event from here.
    if (position_ms != 0) {
        if (auto seeked = co_await seek(position_ms); !seeked) {
            co_return seeked;
        }
    }
    co_return Status{};
}

asio::awaitable<Status> MultiChannelPlayer::load_local_song(const LoadContext& load) {
    if (!current_song_) {
        co_return error("Song not initialized");
    }
    // The copy keeps the song alive across the waits, and the blocking task below captures it as
    // well, since it runs outside this coroutine.
    auto song = current_song_;
    auto guard = co_await song->mutex.lock();
    // Checked again under the mutex: load_song asked before this wait, and the file may have gone
    // since.
    if (!song->song.is_available_locally()) {
        co_return error("Song not available locally");
    }
    auto open_file = [song,
                      no_progress = load.no_progress]() -> Result<std::unique_ptr<audio::Source>> {
        auto reader = song->song.open_local_reader();
        if (!reader) {
            return error(reader.error());
        }
        return open_song_source(std::move(*reader), no_progress);
    };
    // Opening and sniffing a file can block, so it runs off the zone's runtime. The result comes
    // back in a slot and is moved out before use.
    auto decoded_slot = co_await runtime::run_blocking(std::move(open_file));
    auto decoded = std::move(*decoded_slot);
    if (!decoded) {
        co_return error(decoded.error());
    }
    co_return hand_over(*decoded, load);
}

// Starts the download, puts the stall monitor on it, opens the decoder over the arriving bytes and
// hands the source to the sink. The song's mutex is held throughout, so the next load's
// cancel_current_song_download waits until this returns.
asio::awaitable<Status> MultiChannelPlayer::load_remote_song(const LoadContext& load) {
    if (debug_enabled()) {
        logger()->debug("await start_url_reader: {} for Player Id: {}, Device: {}, Channel: {}",
                        optional_text(song_id_), logging::debug_quoted(*player_id_),
                        logging::debug_quoted(*device_id_), to_string(channel_data()));
    }
    if (!current_song_) {
        co_return error("Song not initialized");
    }
    auto song = current_song_;
    auto guard = co_await song->mutex.lock();
    auto open_stream = [song] { return song->song.start_url_reader(); };
    auto reader_slot = co_await runtime::run_blocking(std::move(open_stream));
    auto reader = std::move(*reader_slot);
    if (!reader) {
        co_return error(reader.error());
    }
    // The cell still holds this load's entry, because load_song replaces it only after it has had
    // this song's mutex. Without the check, a load cancelled while the reader was opening would go
    // on to start a monitor and a decoder.
    if (const auto in_progress = current_download_->get();
        in_progress && in_progress->abandoned->load()) {
        co_return error("Download cancelled");  // a stop or a load came meanwhile
    }
    if (!event_tx_) {
        co_return error("Event tx not initialized");  // the reader goes, and cancels the download
    }
    // Taken before the reader moves into the task below; it is needed again if the sink refuses
    // the source.
    const net::CancellationToken token = (*reader)->cancellation_token();
    auto starvation = std::make_shared<audio::Starvation>();
    // Started before the decoder is opened, because that step already waits for the first bytes
    // and a stall there has to be noticed too.
    start_stall_monitor(load, token, starvation, co_await asio::this_coro::executor);

    // Mutable so that the captured reader can be moved on into the decoder; the task can therefore
    // run only once.
    auto open_decoder = [reader = std::move(*reader), starvation,
                         no_progress = load.no_progress]() mutable {
        return open_song_source(std::move(reader), no_progress, starvation);
    };
    auto decoded_slot = co_await runtime::run_blocking(std::move(open_decoder));
    auto decoded = std::move(*decoded_slot);
    if (!decoded) {
        co_return error(decoded.error());
    }
    auto handed = hand_over(*decoded, load);
    if (!handed) {
        // The decoder thread may be waiting for bytes: wake it before the
        // source (and its thread) is released.
        token.cancel();
        // When the sink refused the format, the source is still here and is released now. When
        // play_new failed, hand_over had already moved it out and this does nothing.
        decoded->reset();
    }
    co_return handed;
}

// Packs what the monitor needs into one value, so it works from shared cells and handles and not
// from the player. event_tx_ and current_song_ are dereferenced unchecked: the caller must have
// tested them.
void MultiChannelPlayer::start_stall_monitor(const LoadContext& load,
                                             const net::CancellationToken& token,
                                             std::shared_ptr<audio::Starvation> starvation,
                                             asio::any_io_executor executor) {
    StallMonitor monitor{load.identity,
                         channel_data_,
                         failed_play_request_id_,
                         *event_tx_,
                         current_song_->song.download(),
                         token,
                         current_song_->song.duration(),
                         std::move(starvation),
                         options_.watch_clock,
                         std::move(executor)};
    (void)multi_channel_player::start_stall_monitor(std::move(monitor));
}

// Wraps the decoded source in its stages and gives it to the sink. Until accepts() agrees,
// ownership stays with the caller; after that, decoded is empty whether or not the sink takes the
// chain.
Status MultiChannelPlayer::hand_over(std::unique_ptr<audio::Source>& decoded,
                                     const LoadContext& load) {
    if (!event_tx_) {
        return error("Event tx not initialized");
    }
    if (!sink_) {
        return error("Sink not initialized");
    }
    // A song the device cannot play is a failed load, not a silent zone that
    // says it plays; `decoded` stays with the caller, which stops its download.
    if (auto accepted = sink_->accepts(decoded->channels(), decoded->sample_rate()); !accepted) {
        return accepted;
    }
    std::unique_ptr<audio::Source> source = std::move(decoded);
    // Only advanced mode gets the per-channel volume stage. It starts from the current volumes and
    // then refreshes from the shared table, so later changes reach a source that is already
    // playing.
    if (is_advanced_mode_) {
        source = single_source_sink::create_channel_volume_source(
            std::move(source), channel_volumes(), create_channel_volume_refresh(channel_volumes_));
    }
    // source_duration is 0 for a song without a known duration, and the milestones then carry that
    // 0.
    auto milestone =
        create_milestone_callback(load.identity, to_millis(load.source_duration), *event_tx_);
    // Tracking wraps the volume stage and so is the outermost one, the source the sink itself
    // reads.
    source = single_source_sink::create_milestone_tracked_source(
        std::move(source), std::move(milestone), load.song_ended);
    if (auto handed = sink_->play_new(std::move(source)); !handed) {
        return handed;
    }
    // A saved volume is applied once, to the first source the sink takes, and then forgotten. If
    // play_new fails, it is kept for the next load.
    if (saved_volume_) {
        // The new source is still paused: it starts at the zone's volume.
        (void)sink_->controls()->set_volume(*saved_volume_);
        saved_volume_.reset();
    }
    return {};
}

}  // namespace velmora::multi_channel_player
