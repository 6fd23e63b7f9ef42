/*
 * Declares coroutines whose bodies start only when awaited. Each takes a manager that was already
 * looked up and uses it without a null check, so the caller must pass a registered one; the answer
 * is the manager's value or its error.
 */
#pragma once
// The three now-playing commands, handed to the OS media controls manager.

#include <asio/awaitable.hpp>
#include <memory>

#include "commands/answer.hpp"
#include "commands/shared_state.hpp"
#include "params/params.hpp"

namespace velmora::commands {

asio::awaitable<Answer> set_now_playing_metadata(std::shared_ptr<MediaControlsManager> manager,
                                                 params::SetNowPlayingMetadataParameters p);
asio::awaitable<Answer> set_now_playing_playback_status(
    std::shared_ptr<MediaControlsManager> manager, params::SetNowPlayingPlaybackStatusParameters p);
asio::awaitable<Answer> set_now_playing_volume(std::shared_ptr<MediaControlsManager> manager,
                                               params::SetNowPlayingVolumeParameters p);

}  // namespace velmora::commands
