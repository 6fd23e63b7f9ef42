#pragma once
// The OS media-controls facility as the manager uses it: publish now-playing
// metadata and playback state, and deliver the OS's remote commands to one
// attached handler.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace velmora::os_media_controls {

enum class SeekDirection : std::uint8_t { Forward, Backward };

// One remote command from the OS.
struct MediaControlEvent {
    enum class Kind : std::uint8_t {
        Play,
        Pause,
        Toggle,
        Next,
        Previous,
        Stop,
        Seek,         // a direction, no amount
        SeekBy,       // a direction and `micros`
        SetPosition,  // `micros`
        SetVolume,    // `volume`
        OpenUri,      // `uri`
        Raise,
        Quit,
    };

    MediaControlEvent() = default;
    MediaControlEvent(Kind k) : kind(k) {}  // NOLINT: a bare kind is a whole event

    Kind kind = Kind::Play;
    SeekDirection direction = SeekDirection::Forward;
    std::uint64_t micros = 0;
    double volume = 0.0;
    std::string uri;
};

// What the OS panel shows of the song; absent fields are not shown.
struct MediaMetadata {
    std::optional<std::string> title = std::nullopt;
    std::optional<std::string> album = std::nullopt;
    std::optional<std::string> artist = std::nullopt;
    // A "file://" URL of a local image.
    std::optional<std::string> cover_url = std::nullopt;
    std::optional<std::uint64_t> duration_ms = std::nullopt;
};

struct MediaPlayback {
    enum class State : std::uint8_t { Stopped, Paused, Playing };
    State state = State::Stopped;
    // Elapsed position; only for paused and playing.
    std::optional<std::uint64_t> position_ms = std::nullopt;
};

class MediaControls {
  public:
    // Called once per remote command, on whatever thread the OS uses.
    using Handler = std::function<void(const MediaControlEvent&)>;

    virtual ~MediaControls() = default;
    virtual void attach(Handler handler) = 0;
    virtual Status set_metadata(const MediaMetadata& metadata) = 0;
    virtual Status set_playback(const MediaPlayback& playback) = 0;
};

}  // namespace velmora::os_media_controls
