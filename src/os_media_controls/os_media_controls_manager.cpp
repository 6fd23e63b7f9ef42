/*
 * Carries now-playing data from the page to the OS controls, and remote commands of the OS back to
 * the page. Updates to the controls run one at a time under mutex_, and their failures are logged
 * in detail but returned as fixed messages. Metadata first has its artwork fetched and turned into
 * a file URL without holding that lock, and a call counter then drops results that a newer song
 * has overtaken. Remote commands reach the page only after init has attached the handler, and they
 * travel without taking the manager's lock. The free functions at the end wrap the results as JSON
 * null or a prefixed error.
 */
#include "os_media_controls/os_media_controls_manager.hpp"

#include <curl/curl.h>

#include "logging/debug_text.hpp"
#include "logging/logger.hpp"
#include "os_media_controls/mpris_media_controls.hpp"
#include "os_media_controls/os_media_controls_command.hpp"

namespace velmora::os_media_controls {
namespace {

constexpr const char* kLockFailed = "Failed to lock media controls";

// Maps the page's state to the three the OS knows. Loading shows as playing from 0, ignoring any
// position sent with it; a missing status counts as stopped, which carries no position.
MediaPlayback to_playback(const PlaybackStatus& status) {
    const std::uint64_t position = status.position_ms.value_or(0);
    if (!status.play_status) {
        return {MediaPlayback::State::Stopped, std::nullopt};
    }
    switch (*status.play_status) {
        case PlayStatus::Playing:
            return {MediaPlayback::State::Playing, position};
        case PlayStatus::Paused:
            return {MediaPlayback::State::Paused, position};
        case PlayStatus::Loading:
            return {MediaPlayback::State::Playing, 0};
        case PlayStatus::Stopped:
            break;
    }
    return {MediaPlayback::State::Stopped, std::nullopt};
}

void emit_to_page(shell::AppHandle& app_handle, const MediaControlEvent& event) {
    auto named = to_page_event(event);
    if (!named) {
        return;
    }
    app_handle.emit(std::string(named->event), to_json(named->command));
}

}  // namespace

// Passing null controls selects the MPRIS player; passing an object puts that in its place.
OSMediaControlsManager::OSMediaControlsManager(std::shared_ptr<shell::AppHandle> app_handle,
                                               std::unique_ptr<image_cache::ImageCache> image_cache,
                                               std::unique_ptr<MediaControls> media_controls)
    : app_handle_(std::move(app_handle)),
      image_cache_(std::move(image_cache)),
      media_controls_(media_controls ? std::move(media_controls)
                                     : std::make_unique<MprisMediaControls>()) {}

void OSMediaControlsManager::init() {
    std::lock_guard lock(mutex_);
    if (poisoned_) {
        return;
    }
    // The handler holds its own shared pointer to the app handle and not the manager, so it stays
    // valid on the OS's thread whatever happens to the manager. Exceptions are logged here so that
    // they do not run into the code that delivered the event.
    media_controls_->attach([app_handle = app_handle_](const MediaControlEvent& event) {
        try {
            emit_to_page(*app_handle, event);
        } catch (const std::exception& failure) {
            logging::logger("os_media_controls")
                ->error("Failed to emit OS Media Controls event: {}", failure.what());
        }
    });
}

// Runs one update under the lock and tells two failures apart. An error returned by the controls
// is a refusal: it is logged at debug level, and the next call may succeed. An exception leaves
// the controls in an unknown state, so poisoned_ is set and later calls fail with kLockFailed
// without touching them. The caller gets the fixed text in both cases; the details go to the log.
template <class Call>
Status OSMediaControlsManager::with_media_controls(Call call, const char* failure) {
    std::lock_guard lock(mutex_);
    if (poisoned_) {
        return error(kLockFailed);
    }
    Status result;
    try {
        result = call(*media_controls_);
    } catch (const std::exception& unexpected) {
        poisoned_ = true;
        logging::logger("os_media_controls")
            ->error("OS media controls failed: {}", unexpected.what());
        return error(failure);
    }
    if (!result) {
        logging::logger("os_media_controls")
            ->debug("OS media controls refused the update: {}", result.error());
        return error(failure);
    }
    return {};
}

asio::awaitable<Status> OSMediaControlsManager::set_now_playing_metadata(
    NowPlayingMetadata metadata) {
    // Artwork fetches of two songs may end in either order: only the latest
    // call's metadata is shown.
    const std::uint64_t call = ++metadata_calls_;
    std::optional<std::string> cover_url;
    // Without artwork, or without a cache, the song is shown with no cover. A failed fetch ends
    // the same way after a log entry, while a path that cannot become a URL fails the whole call.
    if (metadata.artwork && image_cache_) {
        auto image = co_await image_cache_->get_image(*metadata.artwork);
        if (!image) {
            logging::logger("os_media_controls")
                ->error("Error getting NowPlayingArtwork: {}", image.error().display());
        } else {
            auto url = file_url(*image);
            if (!url) {
                co_return error("Failed to convert artwork path to string");
            }
            cover_url = std::move(*url);
        }
    }
    MediaMetadata shown{std::move(metadata.title), std::move(metadata.album),
                        std::move(metadata.artist), std::move(cover_url), metadata.duration};
    // With calls 1 and 2 both waiting for artwork, 2 may finish first and be shown; when 1 resumes
    // it finds the counter at 2 and leaves the controls alone. Being overtaken counts as success,
    // so the page sees no error for it.
    co_return with_media_controls(
        [&](MediaControls& controls) -> Status {
            // Checked under the lock that orders the updates: a later call
            // either has not started yet, or shows its own metadata after.
            if (call != metadata_calls_.load()) {
                logging::logger("os_media_controls")
                    ->debug("Metadata for \"{}\" came after a newer song's: not shown",
                            shown.title.value_or(""));
                return {};
            }
            return controls.set_metadata(shown);
        },
        "Failed to set metadata");
}

Status OSMediaControlsManager::set_now_playing_playback_status(PlaybackStatus status) {
    const MediaPlayback playback = to_playback(status);
    return with_media_controls(
        [&](MediaControls& controls) { return controls.set_playback(playback); },
        "Failed to set playback");
}

Result<std::string> file_url(const std::filesystem::path& path) {
    if (!path.is_absolute()) {
        return error("not an absolute path");
    }
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    char* text = nullptr;
    if (!url || curl_url_set(url.get(), CURLUPART_SCHEME, "file", 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), CURLU_URLENCODE) != CURLUE_OK ||
        curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) {
        return error("could not build a file URL");
    }
    // The text was allocated by curl, so it is copied and then released with curl_free; the URL
    // handle frees itself through its deleter on every path.
    std::string result(text);
    curl_free(text);
    return result;
}

// The manager is taken by reference across the wait for the artwork, so it must outlive the
// coroutine; the metadata is taken by value and lives in the coroutine's frame.
asio::awaitable<Result<nlohmann::json>> set_now_playing_metadata(OSMediaControlsManager& manager,
                                                                 NowPlayingMetadata metadata) {
    auto done = co_await manager.set_now_playing_metadata(std::move(metadata));
    if (!done) {
        co_return error("Failed to set now playing metadata: " +
                        logging::debug_quoted(done.error()));
    }
    co_return nlohmann::json(nullptr);
}

Result<nlohmann::json> set_now_playing_playback_status(OSMediaControlsManager& manager,
                                                       PlaybackStatus status) {
    auto done = manager.set_now_playing_playback_status(status);
    if (!done) {
        return error("Failed to set now playing playback status: " +
                     logging::debug_quoted(done.error()));
    }
    return nlohmann::json(nullptr);
}

// Answers success without using the volume. The MPRIS player reports a fixed volume of 1.0, so
// there is no stored value to update.
Result<nlohmann::json> set_now_playing_volume(OSMediaControlsManager& /*manager*/,
                                              float /*volume*/) {
    return nlohmann::json(nullptr);
}

}  // namespace velmora::os_media_controls
