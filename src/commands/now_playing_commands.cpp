/*
 * Carries the page's now-playing calls to the OS media controls and turns each result into the
 * call's answer. Metadata is the one request that is awaited; status and volume get their result
 * from a plain call inside the coroutine.
 */
#include "commands/now_playing_commands.hpp"

namespace velmora::commands {
namespace {

Answer ordered(Result<nlohmann::json> answer) {
    if (!answer) {
        return error(answer.error());
    }
    return nlohmann::ordered_json(std::move(*answer));
}

}  // namespace

// The shared pointer is held by value in the coroutine frame, so the manager outlives the wait
// even if another one is registered meanwhile.
asio::awaitable<Answer> set_now_playing_metadata(std::shared_ptr<MediaControlsManager> manager,
                                                 params::SetNowPlayingMetadataParameters p) {
    auto setting = os_media_controls::set_now_playing_metadata(*manager, std::move(p.metadata));
    auto answer = co_await std::move(setting);
    co_return ordered(std::move(answer));
}

asio::awaitable<Answer> set_now_playing_playback_status(
    std::shared_ptr<MediaControlsManager> manager,
    params::SetNowPlayingPlaybackStatusParameters p) {
    co_return ordered(os_media_controls::set_now_playing_playback_status(*manager, p.status));
}

asio::awaitable<Answer> set_now_playing_volume(std::shared_ptr<MediaControlsManager> manager,
                                               params::SetNowPlayingVolumeParameters p) {
    co_return ordered(os_media_controls::set_now_playing_volume(*manager, p.volume));
}

}  // namespace velmora::commands
