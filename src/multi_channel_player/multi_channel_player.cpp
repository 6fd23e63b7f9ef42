/*
 * Carries out a zone's transport commands on the source in its sink, or records them as a wish
 * while an absent device leaves it without one. The commands share one snapshot (position, status
 * and a pending flag) that save_state, await_device and keep_load fill, that play, pause and seek
 * edit while there is no sink, and that restore consumes to load the song again. Volume travels
 * apart from it: the source holds it, and saved_volume_ bridges the gaps between sources. Changes
 * are reported through state_event, which reads the current fields, and then notify, so fields
 * must be set or cleared in the right order around each event.
 */
#include "multi_channel_player/multi_channel_player.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "http/url.hpp"
#include "logging/debug_text.hpp"
#include "multi_channel_player/player_log.hpp"
#include "runtime/blocking.hpp"

namespace velmora::multi_channel_player {

using single_source_sink::SingleSourceSink;

namespace {

// An address that runs out this soon would fail the download half-way.
constexpr std::chrono::seconds kAddressMargin{30};

// A song kept through a device's absence whose signed address has run out:
// only the page can get a fresh one. A stored song needs none.
bool address_expired(const std::optional<std::string>& signed_url, bool stored) {
    if (stored || !signed_url) {
        return false;
    }
    // An address without a readable expiry counts as still good. With the clock at 1000 s, an
    // expiry of 1030 is already refused and one of 1031 still passes.
    const auto expiry = http::signed_url_expiry(*signed_url);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return expiry && std::chrono::seconds(*expiry) <= now + kAddressMargin;
}

}  // namespace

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

// No value means there is no sink at all; Stopped means there is a sink but nothing in it that can
// sound. save_state folds both into Stopped.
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

// Never null, unlike song_id_: notify and restore dereference the result without a check, so no
// song becomes an empty text.
SharedText MultiChannelPlayer::current_song_id() const {
    return song_id_ ? song_id_ : make_shared_text("");
}

// Builds a snapshot of the player as it is at this moment. After a stop the position is 0 and the
// status Stopped, so callers that want to report something else overwrite those fields before
// sending.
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
    // The level check spares turning the whole channel table into text when the line would be
    // dropped.
    if (log->should_log(spdlog::level::info)) {
        log->info(
            "Sending PlayerEvent Player Id: {}, Device: {}, Channel: {}, PlayRequestId: {}, "
            "SongId: {}, Type: \"{}\"",
            *event.player_id, *event.device_id, to_string(event.channel_data),
            event.play_request_id, *event.song_id, event_type_upper_name(event.event_type));
    }
    // This method is const, so it sends through a copy of the sender. A refused event is logged
    // and lost: there is no retry, and the caller isn't told.
    auto tx = *event_tx_;
    if (auto sent = tx.try_send(std::move(event)); !sent) {
        log->error("Failed to send PlayerEvent: {}", sent.error());
    }
}

void MultiChannelPlayer::install_sink(std::shared_ptr<audio::Mixer> mixer) {
    // The old sink goes first, and with it the source that holds the volume; a caller that wants
    // to keep the volume must copy it to saved_volume_ beforehand. Without a mixer the player is
    // left with no sink.
    sink_.reset();
    if (!mixer) {
        logger()->error("No mixer for Player Id: {}, Device: {}",
                        logging::debug_quoted(*player_id_), logging::debug_quoted(*device_id_));
        return;
    }
    sink_ = std::make_unique<SingleSourceSink>(std::move(mixer), options_.seek_timeout);
}

// ---- initialisation and channels ------------------------------------------------

void MultiChannelPlayer::init(std::shared_ptr<audio::Mixer> mixer, std::uint16_t channel_count,
                              const std::vector<std::uint16_t>& channels) {
    if (initialized_) {
        return;
    }
    channel_count_ = channel_count;
    install_sink(std::move(mixer));
    if (is_advanced_mode_ && !channels.empty()) {
        {
            std::lock_guard lock(channel_data_->mutex);
            auto& table = channel_data_->value;
            // The table is rebuilt with one entry for each output, so an index is a channel
            // number. With 4 outputs and channels {1, 3} the volumes become 0, 1, 0, 1; a chosen
            // number of 4 or more matches no output and has no effect.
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
    // Set even when there was no mixer and so no sink. A later regain_device then skips init and
    // installs the sink itself or through restore.
    initialized_ = true;
}

void MultiChannelPlayer::set_channel_volume(std::uint16_t channel, float volume, bool enabled) {
    if (!is_advanced_mode_) {
        return;
    }
    {
        // The lock ends with this block because trigger_channel_volumes_update takes the same
        // mutex again.
        std::lock_guard lock(channel_data_->mutex);
        auto& table = channel_data_->value;
        if (channel >= table.size()) {
            logger()->warn(
                "Ignoring channel {} for Player Id: {}, Device: {}: the zone has {} channels",
                channel, logging::debug_quoted(*player_id_), logging::debug_quoted(*device_id_),
                table.size());
            return;
        }
        table[channel] = ChannelData{volume, enabled};
    }
    trigger_channel_volumes_update(channel_data_, channel_volumes_);
    notify(state_event(MultiChannelPlayerEventType::ChannelVolumesChanged));
}

// Passes on the volumes alone; the enabled flag stays in the table, which events carry. The
// volumes are copied out first, so the table's lock is no longer held while the cells are written.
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
    if (!sink_ && has_saved_state_) {
        saved_play_status_ = PlayStatus::Playing;  // the device is away: the zone's wish
        return;
    }
    auto* controls = live_controls();
    // A zone that is already playing gets no second Playing event, and a stopped source can't be
    // started again from here.
    if (!controls || !controls->paused()) {
        return;
    }
    controls->set_paused(false);
    notify(state_event(MultiChannelPlayerEventType::Playing));
}

void MultiChannelPlayer::pause() {
    if (!sink_) {
        // A Stopped wish stays Stopped: a pause must not turn a zone with nothing to play into a
        // paused one.
        if (has_saved_state_ && saved_play_status_ != PlayStatus::Stopped) {
            saved_play_status_ = PlayStatus::Paused;  // a person paused it meanwhile
        }
        return;
    }
    if (auto* controls = live_controls()) {
        if (controls->paused()) {
            return;
        }
        controls->set_paused(true);
    }
    auto paused = state_event(MultiChannelPlayerEventType::Paused);
    if (has_saved_state_) {
        // An interruption's (or a lost device's) snapshot was taken just
        // before this pause, while the audio thread could still play on: the
        // zone comes back where the page is told it paused.
        saved_position_ms_ = paused.position_ms;
    }
    notify(std::move(paused));
}

asio::awaitable<void> MultiChannelPlayer::stop() {
    if (!sink_) {
        co_return;
    }
    // Read before the source is stopped, since position_ms() gives 0 for a stopped one and the
    // event would lose the place where the song ended.
    const std::uint64_t stopped_at = position_ms();
    if (auto* controls = sink_->controls()) {
        controls->stop();
    }
    auto event = state_event(MultiChannelPlayerEventType::Stopped);
    event.position_ms = stopped_at;
    event.play_status = PlayStatus::Stopped;
    // Sent while the song and request ids are still set, so that the event names the song that
    // stopped. Clearing current_song_ afterwards also keeps a later restore from bringing that
    // song back.
    notify(std::move(event));
    co_await cancel_current_song_download();
    song_id_.reset();
    play_request_id_.reset();
    current_song_.reset();
    current_download_->set(std::nullopt);
}

asio::awaitable<Status> MultiChannelPlayer::seek(std::uint64_t position_ms) {
    if (!sink_ && has_saved_state_) {
        saved_position_ms_ = position_ms;  // where the song starts once it is back
        co_return Status{};
    }
    if (!sink_) {
        co_return error("Sink not initialized");
    }
    // Nothing is left to seek in, which counts as success but sends no Seeked event.
    if (!live_controls()) {
        co_return Status{};
    }
    // Split so that the multiplication stays small: 90,500 ms becomes 90 s plus 500,000,000 ns,
    // and the remainder never exceeds 999,000,000 ns.
    const auto target = std::chrono::seconds(position_ms / 1000) +
                        std::chrono::nanoseconds((position_ms % 1000) * 1'000'000);
    SingleSourceSink* sink = sink_.get();  // the caller's lock keeps it in place
    auto seek_on_sink = [sink, target] { return sink->try_seek(target); };
    auto result_slot = co_await runtime::run_blocking(std::move(seek_on_sink));
    auto result = std::move(*result_slot);
    if (!result) {
        // Only a failed decoder ends the song. After the other seek errors the source is left as
        // it is, and the caller just gets the error.
        if (result.error().kind == audio::SeekErrorKind::DecoderFailed) {
            fail_current_load();
        }
        co_return error("Error seeking: " + audio::to_debug_string(result.error()));
    }
    notify(state_event(MultiChannelPlayerEventType::Seeked));
    co_return Status{};
}

// A decoder that could not land a seek (damaged data) leaves nothing sound
// to play: the song ends now, as a failed load rather than a played one.
void MultiChannelPlayer::fail_current_load() {
    const auto request_id = play_request_id_.value_or(0);
    failed_play_request_id_->set(request_id);  // before the stop: its end stays quiet
    if (auto* controls = live_controls()) {
        controls->stop();
    }
    auto failed = state_event(MultiChannelPlayerEventType::LoadFailed);
    failed.play_request_id = request_id;
    notify(std::move(failed));
}

void MultiChannelPlayer::set_volume(float volume) {
    // Asks the sink directly instead of live_controls(), because a stopped source still holds the
    // volume that the next one takes over.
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

// ---- interruptions ------------------------------------------------------------

void MultiChannelPlayer::save_state() {
    // The first snapshot wins. If a device is lost during an interruption, a second one would
    // record the zone as paused by the interruption, and it would not play again on its return.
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
        current_song_->song.download().cancel();
    }
    sink_.reset();
}

void MultiChannelPlayer::lose_device() {
    if (!has_saved_state_) {
        // The snapshot must come before the pause, so that it records Playing; pause() then only
        // corrects the position. A song playing at 42,000 ms that pauses at 42,080 ms is kept as
        // Playing at 42,080.
        save_state();
        if (current_play_status() == PlayStatus::Playing) {
            pause();
        }
    }
    drop_sink();
}

void MultiChannelPlayer::await_device(std::vector<std::uint16_t> channels) {
    awaited_channels_ = std::move(channels);
    // A wish that is already pending survives. Otherwise an empty one is made, since the pending
    // flag is what lets play, pause and seek record a wish without a sink.
    if (!has_saved_state_) {
        saved_position_ms_ = 0;
        saved_play_status_ = PlayStatus::Stopped;
        has_saved_state_ = true;
    }
}

asio::awaitable<void> MultiChannelPlayer::regain_device(std::shared_ptr<audio::Mixer> mixer,
                                                        std::uint16_t channel_count) {
    // A zone that waited since its creation gets its channel table here. If a snapshot is pending,
    // restore replaces the sink made by init with another on the same mixer, so the mixer is
    // copied here and moved later.
    if (!initialized_) {
        (void)init(mixer, channel_count, awaited_channels_);
        awaited_channels_.clear();
    }
    if (has_saved_state_) {
        // Named before it is awaited, so the co_await expression owns no temporary, the hazard
        // blocking.hpp describes; the reload in restore does the same.
        auto restoring = restore(std::move(mixer), false);
        co_await std::move(restoring);
    } else if (!sink_) {
        install_sink(std::move(mixer));
    }
}

void MultiChannelPlayer::keep_load(std::string song_id, std::optional<std::string> song_signed_url,
                                   std::optional<Duration> duration, std::uint64_t position_ms,
                                   bool autoplay) {
    logger()->info("Output device not available: song {} waits for it on Player Id: {}, Device: {}",
                   logging::debug_quoted(song_id), logging::debug_quoted(*player_id_),
                   logging::debug_quoted(*device_id_));
    // The new request replaces the zone's song, so the old one is let go along with its download.
    if (current_song_) {
        current_song_->song.download().cancel();
        current_song_.reset();
    }
    const std::uint64_t request_id = next_play_request_id();
    play_request_id_ = request_id;
    song_id_ = make_shared_text(song_id);
    kept_load_ = KeptLoad{std::move(song_id), std::move(song_signed_url), duration, request_id};
    saved_position_ms_ = position_ms;
    // Without autoplay the wish is Paused, not Stopped, so the song still loads on the device's
    // return. The request id, song id and snapshot are all in place before the event reads them.
    saved_play_status_ = autoplay ? PlayStatus::Playing : PlayStatus::Paused;
    has_saved_state_ = true;
    notify(state_event(MultiChannelPlayerEventType::PlayRequestIdChanged));
}

asio::awaitable<void> MultiChannelPlayer::restore(std::shared_ptr<audio::Mixer> mixer,
                                                  bool stay_paused) {
    if (!has_saved_state_) {
        co_return;
    }
    const std::uint64_t position = saved_position_ms_;
    const bool autoplay = !stay_paused && (saved_play_status_ == PlayStatus::Playing ||
                                           saved_play_status_ == PlayStatus::Loading);
    // Consumed up front, so that every early return below leaves no snapshot pending; a leftover
    // one would make the next save_state do nothing.
    saved_position_ms_ = 0;
    saved_play_status_ = PlayStatus::Stopped;
    has_saved_state_ = false;

    // A saved volume is newer than the source's or came from a dropped sink, so it isn't
    // overwritten. The copy must precede install_sink, which destroys the source.
    if (const auto* controls = sink_ ? sink_->controls() : nullptr; controls && !saved_volume_) {
        saved_volume_ = controls->volume();
    }
    install_sink(std::move(mixer));
    if (!has_song_to_restore()) {
        co_return;
    }
    std::string song_id;
    std::optional<std::string> signed_url;
    std::optional<Duration> duration;
    std::optional<std::uint64_t> request_id;
    // A kept load takes precedence over current_song_ and brings its own request id; a song that
    // was already loaded leaves the id empty and gets a new one.
    if (kept_load_) {
        request_id = kept_load_->request_id;
        song_id = std::move(kept_load_->song_id);
        signed_url = std::move(kept_load_->signed_url);
        duration = kept_load_->duration;
        kept_load_.reset();
    } else {
        // This local reference keeps the song and its mutex alive while the coroutine waits for
        // the lock. The guard is declared after it, so it unlocks before the reference goes.
        auto song = current_song_;
        auto guard = co_await song->mutex.lock();
        song_id = *current_song_id();
        signed_url = song->song.signed_url();
        duration = song->song.duration();
    }
    const bool stored =
        song::Song::create(song_id, std::nullopt, local_dir_, std::nullopt, http_client_)
            .is_available_locally();
    // Checked before loading, so a stored song is restored even if its address has run out.
    // Otherwise the zone keeps its empty sink, and the event carries the saved position and wish
    // in place of the 0 and Stopped that state_event reads from that sink.
    if (address_expired(signed_url, stored)) {
        logger()->info("The address of song {} expired meanwhile: asking the page for a new one",
                       logging::debug_quoted(song_id));
        auto expired = state_event(MultiChannelPlayerEventType::SongAddressExpired);
        expired.song_id = make_shared_text(song_id);
        expired.position_ms = position;
        expired.play_status = autoplay ? PlayStatus::Playing : PlayStatus::Paused;
        if (duration) {
            expired.song_duration = to_millis(*duration);
        }
        notify(std::move(expired));
        co_return;
    }
    auto reload = load_song(std::move(song_id), std::move(signed_url), duration, position, autoplay,
                            request_id);
    auto loaded = co_await std::move(reload);
    // restore returns no status, so a failed load ends here as a log line.
    if (!loaded) {
        logger()->error("Failed to restore song: Err({})", logging::debug_quoted(loaded.error()));
    }
}

}  // namespace velmora::multi_channel_player
