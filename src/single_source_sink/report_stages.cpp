/*
 * Builds source chains in which a closure regularly reaches into one stage while the song is
 * pulled. Each builder moves the song into that stage, lets `audio::periodic_access` own both
 * stage and closure, and returns the result as a plain `audio::Source`.
 */
#include "single_source_sink/report_stages.hpp"

#include "audio/stages.hpp"
#include "single_source_sink/done_callback.hpp"

namespace velmora::single_source_sink {

std::unique_ptr<audio::Source> create_channel_volume_source(std::unique_ptr<audio::Source> song,
                                                            std::vector<float> volumes,
                                                            ChannelVolumeRefresh refresh) {
    if (volumes.empty()) {
        return song;  // no output channel to route to: no division by a zero channel count
    }
    using Adaptor = audio::ChannelVolume<audio::SourceBox>;
    Adaptor adaptor(audio::SourceBox(std::move(song)), std::move(volumes));
    // `refresh` writes straight into the adaptor's volumes through a span, so it can change their
    // values but not the number of output channels.
    auto periodic = audio::periodic_access(std::move(adaptor), kChannelRefreshPeriod,
                                           [refresh = std::move(refresh)](Adaptor& stage) {
                                               if (refresh) {
                                                   refresh(stage.volumes());
                                               }
                                           });
    return std::make_unique<decltype(periodic)>(std::move(periodic));
}

std::unique_ptr<audio::Source> create_milestone_tracked_source(
    std::unique_ptr<audio::Source> source, MilestoneCallback milestone,
    std::function<void()> song_ended) {
    using Tracked = audio::TrackPosition<audio::SourceBox>;
    auto periodic =
        audio::periodic_access(Tracked(audio::SourceBox(std::move(source))), kMilestonePeriod,
                               [milestone = std::move(milestone)](Tracked& tracker) {
                                   if (milestone) {
                                       milestone(tracker.position());
                                   }
                               });
    // The end wrapper goes outermost because its constructor pulls a frame through the periodic
    // stage. The first milestone therefore runs on the calling thread before this function
    // returns, while `song_ended` waits for a later pull even if the song is empty.
    return std::make_unique<DoneCallback>(std::make_unique<decltype(periodic)>(std::move(periodic)),
                                          std::move(song_ended));
}

}  // namespace velmora::single_source_sink
