#include "multi_channel_player/multi_channel_player.hpp"

#include <algorithm>
#include <array>

#include "audio/decoded_source.hpp"
#include "audio/decoder.hpp"
#include "multi_channel_player/blocking.hpp"
#include "multi_channel_player/source_stages.hpp"
#include "multi_channel_player/stall_monitor.hpp"
#include "net/module_logger.hpp"
#include "net/progressive_download.hpp"

namespace velmora::multi_channel_player {
namespace {

using single_source_sink::SingleSourceSink;

auto logger() {
    return net::module_logger("velmora_desktop_lib::multi_channel_player");
}

bool debug_enabled() {
    return logger()->should_log(spdlog::level::debug);
}

std::string optional_text(const SharedText& text) {
    return text ? "Some(" + debug_quoted(*text) + ")" : "None";
}

// Opens the decoder that the first bytes call for. Formats whose decoder
// needs the whole length (WAV, FLAC) refuse a stream of unknown length at
// once instead of waiting for one that never comes. Blocking: a download's
// first read waits for its prefetch.
Result<std::unique_ptr<audio::Source>> open_song_source(std::unique_ptr<audio::ByteReader> reader) {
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
    return std::unique_ptr<audio::Source>(
        std::make_unique<audio::DecodedSource>(std::move(*decoder)));
}

}  // namespace

// What one load keeps for its whole run.
struct MultiChannelPlayer::LoadContext {
    LoadIdentity identity;
    std::optional<std::uint64_t> song_duration_ms;  // events; absent without duration
    Duration source_duration{0};                    // position stages; 0 without duration
    std::function<void()> song_ended;
};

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

MultiChannelPlayer::~MultiChannelPlayer() {
    if (current_song_) {
        (void)current_song_->song.download().cancel();
    }
}

// ---- state ------------------------------------------------------------------

single_source_sink::Controls* MultiChannelPlayer::live_controls() const {
    if (!sink_) {
        return nullptr;
    }
    auto* controls = sink_->controls();
    // A stopped source stays in the sink only to hand its volume on: for
    // playing, pausing, seeking and the play status it is no source at all.
    return controls && !controls->stopped() ? controls : nullptr;
}

std::optional<PlayStatus> MultiChannelPlayer::current_play_status() const {
    if (!sink_) {
        return std::nullopt;
    }
    const auto* controls = live_controls();
    if (!controls) {
        return PlayStatus::Stopped;
    }
    return controls->paused() ? PlayStatus::Paused : PlayStatus::Playing;
}

SharedText MultiChannelPlayer::current_song_id() const {
    return song_id_ ? song_id_ : make_shared_text("");
}

MultiChannelPlayerEvent MultiChannelPlayer::state_event(MultiChannelPlayerEventType type) const {
    MultiChannelPlayerEvent event;
    event.player_id = player_id_;
    event.device_id = device_id_;
    event.channel_data = channel_data();
    event.song_id = current_song_id();
    event.play_request_id = play_request_id_.value_or(0);
    event.event_type = type;
    event.position_ms = position_ms();
    event.position_measured_at = wall_clock_ms();
    event.play_status = current_play_status();
    return event;
}

void MultiChannelPlayer::notify(MultiChannelPlayerEvent event) const {
    if (!event_tx_) {
        return;
    }
    const auto log = logger();
    if (log->should_log(spdlog::level::info)) {
        log->info(
            "Sending PlayerEvent Player Id: {}, Device: {}, Channel: {}, PlayRequestId: {}, "
            "SongId: {}, Type: \"{}\"",
            *event.player_id, *event.device_id, to_string(event.channel_data),
            event.play_request_id, *event.song_id, event_type_upper_name(event.event_type));
    }
    auto tx = *event_tx_;
    if (auto sent = tx.try_send(std::move(event)); !sent) {
        log->error("Failed to send PlayerEvent: {}", sent.error());
    }
}

void MultiChannelPlayer::install_sink(std::shared_ptr<audio::Mixer> mixer) {
    sink_.reset();
    if (!mixer) {
        logger()->error("No mixer for Player Id: {}, Device: {}", debug_quoted(*player_id_),
                        debug_quoted(*device_id_));
        return;
    }
    sink_ = std::make_unique<SingleSourceSink>(std::move(mixer), options_.seek_timeout);
}

// ---- initialisation and channels ------------------------------------------------

Status MultiChannelPlayer::init(std::shared_ptr<audio::Mixer> mixer, std::uint16_t channel_count,
                                const std::vector<std::uint16_t>& channels) {
    if (initialized_) {
        return {};
    }
    channel_count_ = channel_count;
    install_sink(std::move(mixer));
    if (is_advanced_mode_ && !channels.empty()) {
        {
            std::lock_guard lock(channel_data_->mutex);
            auto& table = channel_data_->value;
            table.clear();
            for (std::uint16_t c = 0; c < channel_count; ++c) {
                const bool chosen =
                    std::find(channels.begin(), channels.end(), c) != channels.end();
                table.push_back(chosen ? ChannelData{1.0F, true} : ChannelData{0.0F, false});
            }
        }
        trigger_channel_volumes_update(channel_data_, channel_volumes_);
        notify(state_event(MultiChannelPlayerEventType::ChannelVolumesChanged));
    }
    initialized_ = true;
    return {};
}

void MultiChannelPlayer::set_channel_volume(std::uint16_t channel, float volume, bool enabled) {
    if (!is_advanced_mode_) {
        return;
    }
    {
        std::lock_guard lock(channel_data_->mutex);
        auto& table = channel_data_->value;
        if (channel >= table.size()) {
            logger()->warn(
                "Ignoring channel {} for Player Id: {}, Device: {}: the zone has {} channels",
                channel, debug_quoted(*player_id_), debug_quoted(*device_id_), table.size());
            return;
        }
        table[channel] = ChannelData{volume, enabled};
    }
    trigger_channel_volumes_update(channel_data_, channel_volumes_);
    notify(state_event(MultiChannelPlayerEventType::ChannelVolumesChanged));
}

void MultiChannelPlayer::trigger_channel_volumes_update(const ChannelTable& channel_data,
                                                        const VolumeTable& channel_volumes) {
    std::vector<float> volumes;
    {
        std::lock_guard data_lock(channel_data->mutex);
        for (const auto& channel : channel_data->value) {
            volumes.push_back(channel.volume);
        }
    }
    channel_volumes->set(volumes);
}

// ---- transport --------------------------------------------------------------

void MultiChannelPlayer::play() {
    auto* controls = live_controls();
    if (!controls || !controls->paused()) {
        return;
    }
    controls->set_paused(false);
    notify(state_event(MultiChannelPlayerEventType::Playing));
}

void MultiChannelPlayer::pause() {
    if (!sink_) {
        return;
    }
    if (auto* controls = live_controls()) {
        if (controls->paused()) {
            return;
        }
        controls->set_paused(true);
    }
    notify(state_event(MultiChannelPlayerEventType::Paused));
}

asio::awaitable<void> MultiChannelPlayer::stop() {
    if (!sink_) {
        co_return;
    }
    const std::uint64_t stopped_at = position_ms();
    if (auto* controls = sink_->controls()) {
        controls->stop();
    }
    auto event = state_event(MultiChannelPlayerEventType::Stopped);
    event.position_ms = stopped_at;
    event.play_status = PlayStatus::Stopped;
    notify(std::move(event));
    co_await cancel_current_song_download();
    song_id_.reset();
    play_request_id_.reset();
    current_song_.reset();
    current_download_->set(std::nullopt);
}

asio::awaitable<Status> MultiChannelPlayer::seek(std::uint64_t position_ms) {
    if (!sink_) {
        co_return error("Sink not initialized");
    }
    if (!live_controls()) {
        co_return Status{};
    }
    const auto target = std::chrono::seconds(position_ms / 1000) +
                        std::chrono::nanoseconds((position_ms % 1000) * 1'000'000);
    SingleSourceSink* sink = sink_.get();  // the caller's lock keeps it in place
    auto seek_on_sink = [sink, target] { return sink->try_seek(target); };
    auto result_slot = co_await run_blocking(std::move(seek_on_sink));
    auto result = std::move(*result_slot);
    if (!result) {
        co_return error("Error seeking: " + audio::to_debug_string(result.error()));
    }
    notify(state_event(MultiChannelPlayerEventType::Seeked));
    co_return Status{};
}

void MultiChannelPlayer::set_volume(float volume) {
    if (auto* controls = sink_ ? sink_->controls() : nullptr) {
        (void)controls->set_volume(volume);
    } else {
        // No source holds it yet: the next source takes it. The page sends a
        // zone's volume and its first song as separate commands that may run
        // in either order; a volume dropped here left the zone at full volume.
        saved_volume_ = volume;
    }
}

float MultiChannelPlayer::get_volume() const {
    if (const auto* controls = sink_ ? sink_->controls() : nullptr) {
        return controls->volume();
    }
    return saved_volume_.value_or(1.0F);
}

std::uint64_t MultiChannelPlayer::position_ms() const {
    const auto* controls = live_controls();
    return controls ? to_millis(controls->position()) : 0;
}

// ---- loading ----------------------------------------------------------------

asio::awaitable<void> MultiChannelPlayer::cancel_current_song_download() {
    if (!current_song_) {
        co_return;
    }
    const auto song_id = current_song_id();
    logger()->debug("Cancelling download of current song {}", *song_id);
    auto song = current_song_;
    auto guard = co_await song->mutex.lock();
    if (auto cancelled = song->song.cancel_download(); !cancelled) {
        logger()->error("Failed to cancel download of current song {}", *song_id);
    }
}

void MultiChannelPlayer::cancel_download_in_progress() const {
    const auto in_progress = current_download_->get();
    if (!in_progress) {
        return;
    }
    // Marked first: a load that keeps its transfer after this sees the mark.
    in_progress->abandoned->store(true);
    (void)in_progress->download.cancel();
}

asio::awaitable<Status> MultiChannelPlayer::load_song(std::string song_id,
                                                      std::optional<std::string> song_signed_url,
                                                      std::optional<Duration> duration,
                                                      std::uint64_t position_ms, bool autoplay) {
    if (debug_enabled()) {
        logger()->debug("Inner load_song: {} for device: {} for channels: {}", song_id,
                        debug_quoted(*device_id_), to_string(channel_volumes()));
    }
    if (!sink_) {
        co_return error("Sink not initialized");
    }
    const std::uint64_t request_id = wall_clock_ms();
    LoadContext load;
    if (duration) {
        load.song_duration_ms = to_millis(*duration);
        load.source_duration = *duration;
    }
    play_request_id_ = request_id;
    song_id_ = make_shared_text(song_id);
    load.identity = {player_id_, device_id_, current_song_id(), request_id};

    notify(state_event(MultiChannelPlayerEventType::PlayRequestIdChanged));
    auto loading = state_event(MultiChannelPlayerEventType::Loading);
    loading.play_status = PlayStatus::Loading;
    notify(std::move(loading));

    co_await cancel_current_song_download();
    auto song = song::Song::create(std::move(song_id), std::move(song_signed_url), local_dir_,
                                   duration, http_client_);
    const bool local = song.is_available_locally();
    current_song_ = std::make_shared<SharedSong>(std::move(song));
    current_download_->set(DownloadInProgress{current_song_->song.download(),
                                              std::make_shared<std::atomic<bool>>(false)});

    if (!event_tx_) {
        co_return error("Event tx not initialized");
    }
    load.song_ended = create_song_ended_callback(
        load.identity, load.song_duration_ms, channel_data(), failed_play_request_id_, *event_tx_);
    Status branch;
    if (local) {
        branch = co_await load_local_song(load);
    } else {
        if (debug_enabled()) {
            logger()->debug(
                "Begin load_remote_song: {} for Player Id: {}, device: {}, for channel: {}",
                *current_song_id(), debug_quoted(*player_id_), debug_quoted(*device_id_),
                to_string(channel_data()));
        }
        branch = co_await load_remote_song(load);
    }
    if (!branch) {
        // A stall already reported this load (its cancel is what failed the
        // branch): the page gets one LOAD_FAILED per load.
        if (failed_play_request_id_->get() != request_id) {
            auto failed = state_event(MultiChannelPlayerEventType::LoadFailed);
            failed.song_id = load.identity.song_id;
            failed.play_request_id = request_id;
            failed.song_duration = load.song_duration_ms;
            notify(std::move(failed));
        }
        co_return branch;
    }

    if (autoplay) {
        play();
    } else if (const auto status = current_play_status();
               status == PlayStatus::Paused || status == PlayStatus::Stopped) {
        auto event =
            state_event(status == PlayStatus::Paused ? MultiChannelPlayerEventType::Paused
                                                     : MultiChannelPlayerEventType::Stopped);
        event.song_duration = load.song_duration_ms;
        notify(std::move(event));
    }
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
    auto song = current_song_;
    auto guard = co_await song->mutex.lock();
    if (!song->song.is_available_locally()) {
        co_return error("Song not available locally");
    }
    auto open_file = [song]() -> Result<std::unique_ptr<audio::Source>> {
        auto reader = song->song.open_local_reader();
        if (!reader) {
            return error(reader.error());
        }
        return open_song_source(std::move(*reader));
    };
    auto decoded_slot = co_await run_blocking(std::move(open_file));
    auto decoded = std::move(*decoded_slot);
    if (!decoded) {
        co_return error(decoded.error());
    }
    co_return hand_over(*decoded, load);
}

asio::awaitable<Status> MultiChannelPlayer::load_remote_song(const LoadContext& load) {
    if (debug_enabled()) {
        logger()->debug("await start_url_reader: {} for Player Id: {}, Device: {}, Channel: {}",
                        optional_text(song_id_), debug_quoted(*player_id_),
                        debug_quoted(*device_id_), to_string(channel_data()));
    }
    if (!current_song_) {
        co_return error("Song not initialized");
    }
    auto song = current_song_;
    auto guard = co_await song->mutex.lock();
    auto open_stream = [song] { return song->song.start_url_reader(); };
    auto reader_slot = co_await run_blocking(std::move(open_stream));
    auto reader = std::move(*reader_slot);
    if (!reader) {
        co_return error(reader.error());
    }
    if (const auto in_progress = current_download_->get();
        in_progress && in_progress->abandoned->load()) {
        co_return error("Download cancelled");  // a stop or a load came meanwhile
    }
    if (!event_tx_) {
        co_return error("Event tx not initialized");  // the reader goes, and cancels the download
    }
    const net::CancellationToken token = (*reader)->cancellation_token();
    start_stall_monitor(load, token);

    auto open_decoder = [reader = std::move(*reader)]() mutable {
        return open_song_source(std::move(reader));
    };
    auto decoded_slot = co_await run_blocking(std::move(open_decoder));
    auto decoded = std::move(*decoded_slot);
    if (!decoded) {
        co_return error(decoded.error());
    }
    auto handed = hand_over(*decoded, load);
    if (!handed) {
        // The decoder thread may be waiting for bytes: wake it before the
        // source (and its thread) is released.
        token.cancel();
        decoded->reset();
    }
    co_return handed;
}

void MultiChannelPlayer::start_stall_monitor(const LoadContext& load,
                                             const net::CancellationToken& token) {
    StallMonitor monitor{load.identity,
                         channel_data_,
                         failed_play_request_id_,
                         *event_tx_,
                         current_song_->song.download(),
                         token,
                         current_song_->song.duration(),
                         options_.watch_sleeper};
    (void)multi_channel_player::start_stall_monitor(std::move(monitor));
}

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
    if (is_advanced_mode_) {
        source = single_source_sink::create_channel_volume_source(
            std::move(source), channel_volumes(), create_channel_volume_refresh(channel_volumes_));
    }
    auto milestone =
        create_milestone_callback(load.identity, to_millis(load.source_duration), *event_tx_);
    source = single_source_sink::create_milestone_tracked_source(
        std::move(source), std::move(milestone), load.song_ended);
    if (auto handed = sink_->play_new(std::move(source)); !handed) {
        return handed;
    }
    if (saved_volume_) {
        // The new source is still paused: it starts at the zone's volume.
        (void)sink_->controls()->set_volume(*saved_volume_);
        saved_volume_.reset();
    }
    return {};
}

// ---- interruptions ------------------------------------------------------------

void MultiChannelPlayer::save_state() {
    if (has_saved_state_) {
        return;
    }
    saved_position_ms_ = position_ms();
    saved_play_status_ = current_play_status().value_or(PlayStatus::Stopped);
    has_saved_state_ = true;
}

void MultiChannelPlayer::drop_sink() {
    if (!sink_) {
        return;
    }
    if (const auto* controls = sink_->controls()) {
        saved_volume_ = controls->volume();
    }
    // The source's decoder may wait on the download; the restore starts the
    // download again anyway.
    if (current_song_) {
        (void)current_song_->song.download().cancel();
    }
    sink_.reset();
}

void MultiChannelPlayer::lose_device() {
    if (!has_saved_state_) {
        save_state();
        if (current_play_status() == PlayStatus::Playing) {
            pause();
        }
    }
    drop_sink();
}

asio::awaitable<void> MultiChannelPlayer::regain_device(std::shared_ptr<audio::Mixer> mixer) {
    if (has_saved_state_) {
        auto restoring = restore(std::move(mixer), true);
        co_await std::move(restoring);
    } else if (!sink_) {
        install_sink(std::move(mixer));
    }
}

void MultiChannelPlayer::refuse_load(const std::string& song_id, std::optional<Duration> duration,
                                     const std::string& reason) {
    logger()->error("Failed to load song: {}", reason);
    has_saved_state_ = false;
    auto failed = state_event(MultiChannelPlayerEventType::LoadFailed);
    failed.song_id = make_shared_text(song_id);
    failed.play_request_id = wall_clock_ms();
    if (duration) {
        failed.song_duration = to_millis(*duration);
    }
    notify(std::move(failed));
}

asio::awaitable<void> MultiChannelPlayer::restore(std::shared_ptr<audio::Mixer> mixer,
                                                  bool stay_paused) {
    if (!has_saved_state_) {
        co_return;
    }
    const std::uint64_t position = saved_position_ms_;
    const bool autoplay = !stay_paused && (saved_play_status_ == PlayStatus::Playing ||
                                           saved_play_status_ == PlayStatus::Loading);
    saved_position_ms_ = 0;
    saved_play_status_ = PlayStatus::Stopped;
    has_saved_state_ = false;

    if (const auto* controls = sink_ ? sink_->controls() : nullptr; controls && !saved_volume_) {
        saved_volume_ = controls->volume();
    }
    install_sink(std::move(mixer));
    if (!current_song_) {
        co_return;
    }
    std::string song_id;
    std::optional<std::string> signed_url;
    Duration duration{0};
    {
        auto song = current_song_;
        auto guard = co_await song->mutex.lock();
        song_id = *current_song_id();
        signed_url = song->song.signed_url();
        duration = song->song.duration();
    }
    auto reload =
        load_song(std::move(song_id), std::move(signed_url), duration, position, autoplay);
    auto loaded = co_await std::move(reload);
    if (!loaded) {
        logger()->error("Failed to restore song: Err({})", debug_quoted(loaded.error()));
    }
}

}  // namespace velmora::multi_channel_player
