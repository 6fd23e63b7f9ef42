/*
 * Builds the callbacks that a load attaches to its source: milestones, channel volume refresh and
 * the end of the song. Milestones and the end are reports owned by their callbacks: the audio
 * thread posts them, and the pump thread builds and sends the event. The end-of-song report
 * decides between SongEnded, LoadFailed and silence, using the failed request cell it shares with
 * the rest of the load. Both factories start the pump, so they must be called off the audio
 * thread.
 */
#include "multi_channel_player/source_stages.hpp"

#include <atomic>

#include "multi_channel_player/report_pump.hpp"

#include "logging/debug_text.hpp"
#include "logging/logger.hpp"
#include "runtime/task.hpp"

namespace velmora::multi_channel_player {
// Position, play status, channel data and duration keep their defaults; the caller adds those its
// event type needs.
MultiChannelPlayerEvent load_event(const LoadIdentity& identity, MultiChannelPlayerEventType type) {
    MultiChannelPlayerEvent event;
    event.player_id = identity.player_id;
    event.device_id = identity.device_id;
    event.song_id = identity.song_id;
    event.play_request_id = identity.request_id;
    event.event_type = type;
    return event;
}

namespace {

// The latest milestone of one load: written on the audio thread, sent by the
// report pump.
class MilestoneReport final : public PendingReport {
  public:
    MilestoneReport(LoadIdentity identity, std::uint64_t song_duration_ms, EventSender event_tx)
        : identity_(std::move(identity)),
          song_duration_ms_(song_duration_ms),
          event_tx_(std::move(event_tx)) {}

    // Only atomic stores, as this runs on the audio thread. The wall clock is read here and not in
    // deliver, so the time belongs to the position and not to the moment of sending.
    void record(std::chrono::nanoseconds position) {
        position_ms_.store(to_millis(position), std::memory_order_relaxed);
        measured_at_.store(wall_clock_ms(), std::memory_order_relaxed);
    }

    // Sends whatever was recorded last. A failed send is ignored, whereas the end-of-song report
    // passes one to report_crash.
    void deliver() override {
        auto event = load_event(identity_, MultiChannelPlayerEventType::TimeUpdate);
        event.position_ms = position_ms_.load(std::memory_order_relaxed);
        event.position_measured_at = measured_at_.load(std::memory_order_relaxed);
        // Always set, so an unknown duration goes out as 0 and not as null.
        event.song_duration = song_duration_ms_;
        (void)event_tx_.try_send(std::move(event));
    }

  private:
    LoadIdentity identity_;
    std::uint64_t song_duration_ms_;
    EventSender event_tx_;
    std::atomic<std::uint64_t> position_ms_{0};
    std::atomic<std::uint64_t> measured_at_{0};
};

// The end of one load's song, sent by the report pump.
class SongEndedReport final : public PendingReport {
  public:
    SongEndedReport(LoadIdentity identity, std::optional<std::uint64_t> song_duration_ms,
                    std::vector<ChannelData> channels, FailedRequestCell failed,
                    EventSender event_tx, std::shared_ptr<std::atomic<bool>> no_progress)
        : identity_(std::move(identity)),
          song_duration_ms_(song_duration_ms),
          channels_(std::move(channels)),
          failed_(std::move(failed)),
          event_tx_(std::move(event_tx)),
          no_progress_(std::move(no_progress)) {}

    // Settles how the load ended. A load already marked as failed sends nothing, one whose decoder
    // got stuck becomes LoadFailed, and any other sends SongEnded.
    void deliver() override {
        const auto log = logging::logger("multi_channel_player");
        // A lambda, so the text is built only for lines that are logged. The player and device ids
        // are dereferenced and must be set; only the song id is checked for null.
        const auto where = [&] {
            return logging::debug_quoted(*identity_.player_id) +
                   ", device: " + logging::debug_quoted(*identity_.device_id) +
                   ", for channel: " + to_string(channels_);
        };
        if (log->should_log(spdlog::level::debug)) {
            log->debug("Song ended callback for Player Id: {}", where());
        }
        // Only this load's own id silences it: with 1000 in the cell, request 1000 stops here
        // while request 1001 goes on.
        if (failed_->get() == identity_.request_id) {
            if (log->should_log(spdlog::level::debug)) {
                log->debug("Skipping SONG_ENDED event for failed play request: {}, Player Id: {}",
                           identity_.request_id, where());
            }
            return;
        }
        if (no_progress_ && no_progress_->load(std::memory_order_acquire)) {
            log->error("Decoder made no progress; song {} ends as a failed load, Player Id: {}",
                       logging::debug_quoted(identity_.song_id ? *identity_.song_id : ""), where());
            // Marked before sending, so that load_song, which checks the same cell, does not add a
            // second LoadFailed for this request.
            failed_->set(identity_.request_id);
            auto event = load_event(identity_, MultiChannelPlayerEventType::LoadFailed);
            // The channels as they were when the load began, not as they are now.
            event.channel_data = channels_;
            if (auto sent = event_tx_.try_send(std::move(event)); !sent) {
                runtime::report_crash("Failed to send LOAD_FAILED event: " + sent.error());
            }
            return;
        }
        auto event = load_event(identity_, MultiChannelPlayerEventType::SongEnded);
        event.song_duration = song_duration_ms_;
        if (auto sent = event_tx_.try_send(std::move(event)); !sent) {
            runtime::report_crash("Failed to send SONG_ENDED event: " + sent.error());
        }
    }

  private:
    LoadIdentity identity_;
    std::optional<std::uint64_t> song_duration_ms_;
    std::vector<ChannelData> channels_;
    FailedRequestCell failed_;
    EventSender event_tx_;
    std::shared_ptr<std::atomic<bool>> no_progress_;
};

}  // namespace

single_source_sink::MilestoneCallback create_milestone_callback(LoadIdentity identity,
                                                                std::uint64_t song_duration_ms,
                                                                EventSender event_tx) {
    // The pump's first use allocates it and starts its thread; done here, that does not fall to
    // the first post on the audio thread.
    start_report_pump();
    auto report = std::make_shared<MilestoneReport>(std::move(identity), song_duration_ms,
                                                    std::move(event_tx));
    // The first milestone comes while the chain is built (it reads one frame
    // ahead), off the audio thread: it is sent at once, so it precedes the
    // events of the load that follow.
    return [report, built = false](std::chrono::nanoseconds position) mutable {
        // Recorded before either path, since both the direct delivery and the pump read the stored
        // values.
        report->record(position);
        if (!built) {
            built = true;
            report->deliver();
            return;
        }
        // If milestones at 1000 ms and 2000 ms are both recorded before the pump takes the report,
        // one event goes out, with 2000.
        post_report(report);
    };
}

single_source_sink::ChannelVolumeRefresh create_channel_volume_refresh(VolumeTable volumes) {
    // The closure shares ownership of the table, so the table lives as long as the source that
    // reads it.
    return [volumes = std::move(volumes)](std::span<float> adaptor) { volumes->copy_to(adaptor); };
}

std::function<void()> create_song_ended_callback(LoadIdentity identity,
                                                 std::optional<std::uint64_t> song_duration_ms,
                                                 std::vector<ChannelData> channels,
                                                 FailedRequestCell failed_play_request_id,
                                                 EventSender event_tx,
                                                 std::shared_ptr<std::atomic<bool>> no_progress) {
    start_report_pump();
    // Held as the base type that post_report takes, so posting needs no pointer conversion.
    std::shared_ptr<PendingReport> report = std::make_shared<SongEndedReport>(
        std::move(identity), song_duration_ms, std::move(channels),
        std::move(failed_play_request_id), std::move(event_tx), std::move(no_progress));
    // The callback only posts. The checks run later on the pump thread and so also see a failure
    // recorded in between.
    return [report] { post_report(report); };
}

}  // namespace velmora::multi_channel_player
