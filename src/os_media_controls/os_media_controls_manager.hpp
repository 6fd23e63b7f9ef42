#pragma once
// The one OS media controls manager: hands the page's now-playing state to
// the OS, with the artwork as a local file, and turns the OS's remote
// commands into "os-media-controls-*" events for the page.

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "image_cache/image_cache.hpp"
#include "os_media_controls/media_controls.hpp"
#include "os_media_controls/now_playing.hpp"
#include "shell/app_handle.hpp"

namespace velmora::os_media_controls {

class OSMediaControlsManager {
  public:
    // `media_controls` defaults to the MPRIS player on the session bus.
    OSMediaControlsManager(std::shared_ptr<shell::AppHandle> app_handle,
                           std::unique_ptr<image_cache::ImageCache> image_cache,
                           std::unique_ptr<MediaControls> media_controls = nullptr);

    OSMediaControlsManager(const OSMediaControlsManager&) = delete;
    OSMediaControlsManager& operator=(const OSMediaControlsManager&) = delete;

    // Attaches the remote-command handler. Once, before the manager is shared.
    void init();

    // Resolves the artwork (outside the lock; a failure is logged and the
    // cover left out), then publishes, unless a later call began meanwhile
    // (its song is the one playing). Errors: "Failed to lock media
    // controls", "Failed to set metadata", "Failed to convert artwork path to
    // string".
    asio::awaitable<Status> set_now_playing_metadata(NowPlayingMetadata metadata);

    // Errors: "Failed to lock media controls", "Failed to set playback".
    Status set_now_playing_playback_status(PlaybackStatus status);

  private:
    template <class Call>
    Status with_media_controls(Call call, const char* failure);

    std::shared_ptr<shell::AppHandle> app_handle_;
    std::unique_ptr<image_cache::ImageCache> image_cache_;
    // Held only around one call into the OS facility, never across a
    // suspension. A call that throws while holding it poisons it for good.
    std::mutex mutex_;
    bool poisoned_ = false;
    std::unique_ptr<MediaControls> media_controls_;
    // Metadata calls begun so far; a call shows its metadata only while it
    // is the latest.
    std::atomic<std::uint64_t> metadata_calls_{0};
};

// "file://" and the path, escaped as a URL path.
Result<std::string> file_url(const std::filesystem::path& path);

// The three now-playing commands of the page: null, or the text the page
// receives, e.g. Failed to set now playing metadata: "Failed to set metadata".
asio::awaitable<Result<nlohmann::json>> set_now_playing_metadata(OSMediaControlsManager& manager,
                                                                 NowPlayingMetadata metadata);
Result<nlohmann::json> set_now_playing_playback_status(OSMediaControlsManager& manager,
                                                       PlaybackStatus status);
// The page owns the volume: accepted and dropped.
Result<nlohmann::json> set_now_playing_volume(OSMediaControlsManager& manager, float volume);

}  // namespace velmora::os_media_controls
