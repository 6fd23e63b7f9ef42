#pragma once
// The stages a zone player puts around a decoded song before its sink gets
// it, with the periodic reports they make on the audio thread. The closures
// are the zone player's: it builds its events from what they are given.

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "audio/source.hpp"

namespace velmora::single_source_sink {

constexpr std::chrono::milliseconds kChannelRefreshPeriod{50};
constexpr std::chrono::milliseconds kMilestonePeriod{2000};

// Fills the adaptor's per-channel volumes (one entry per output channel).
using ChannelVolumeRefresh = std::function<void(std::span<float> volumes)>;

// Advanced Mode: the song mixed to mono and spread over `volumes.size()`
// output channels, channel k at volumes[k]; `refresh` runs when the chain is
// built and then every 50 ms of played audio. Without any output channel the
// song comes back unchanged, to play through the plain chain.
std::unique_ptr<audio::Source> create_channel_volume_source(std::unique_ptr<audio::Source> song,
                                                            std::vector<float> volumes,
                                                            ChannelVolumeRefresh refresh);

// Gets the song's position (offset of the last landed seek plus the audio
// played since).
using MilestoneCallback = std::function<void(std::chrono::nanoseconds position)>;

// The song wrapped in a position tracker, a milestone every 2 s of played
// audio and the end-of-song wrapper. Building it reads one frame ahead, so
// `milestone` runs once at once with position 0; `song_ended` runs once, in
// the pull that hands out the song's last sample. Neither runs while the
// source is paused, stopped or replaced.
std::unique_ptr<audio::Source> create_milestone_tracked_source(
    std::unique_ptr<audio::Source> source, MilestoneCallback milestone,
    std::function<void()> song_ended);

}  // namespace velmora::single_source_sink
