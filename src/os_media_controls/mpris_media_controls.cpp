/*
 * Publishes a media player on the session bus and turns clients' method calls and volume writes
 * into events for one attached handler. The constructor registers the object, claims a bus name
 * and starts a thread for the bus's event loop, which from then on serves the clients' requests.
 * Metadata and playback updates come from the callers' side and meet those requests in the state
 * guarded by mutex_: an update stores its values first and signals the change afterwards, and the
 * property getters read what was stored. If connecting fails, object_ stays null and updates still
 * store their state and report success.
 */
#include "os_media_controls/mpris_media_controls.hpp"
#include "logging/logger.hpp"

#include <unistd.h>

#include <limits>
#include <vector>

#include "runtime/thread.hpp"

namespace velmora::os_media_controls {
namespace {

constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
// A number that grows with every metadata update follows this prefix, so the first song gets
// ".../track/1" and the next ".../track/2".
constexpr const char* kTrackPrefix = "/org/mpris/MediaPlayer2/velmora/track/";

// MPRIS speaks signed microseconds; larger values stay at the top.
std::int64_t ms_to_us(std::uint64_t ms) {
    // The limit is 9223372036854775 ms. Capping before the multiplication keeps the product at
    // 9223372036854775000 or less, which fits a signed 64-bit value; multiplying first could wrap
    // around.
    constexpr auto kMaxMs =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1000;
    return static_cast<std::int64_t>(std::min(ms, kMaxMs) * 1000);
}

// Splits a signed offset into a direction and an unsigned amount: 5000000 becomes forward by
// 5000000, -5000000 backward by 5000000. Zero counts as forward, the event's default direction.
MediaControlEvent seek_event(std::int64_t offset_us) {
    MediaControlEvent event{MediaControlEvent::Kind::SeekBy};
    if (offset_us >= 0) {
        event.micros = static_cast<std::uint64_t>(offset_us);
    } else {
        event.direction = SeekDirection::Backward;
        // Negating the lowest 64-bit value directly would overflow. Adding one first keeps the
        // negation in range, and the one is given back after the cast to unsigned: -5 becomes -4,
        // then 4, then 5.
        event.micros = static_cast<std::uint64_t>(-(offset_us + 1)) + 1;
    }
    return event;
}

}  // namespace

MprisMediaControls::MprisMediaControls() : MprisMediaControls(Options{}) {}

// Until the first metadata update the current track is MPRIS's "NoTrack" path. A bus error does
// not escape: the object is dropped before the connection it was created on, and the empty name
// and null object_ mark the controls as unavailable. The bus calls in connect that can fail this
// way all come before the thread starts, so there is no thread to stop here.
MprisMediaControls::MprisMediaControls(Options options) : track_id_(kNoTrack) {
    try {
        connect(options);
    } catch (const sdbus::Error& failure) {
        logging::logger("os_media_controls")
            ->warn("OS media controls are unavailable: {}", failure.getMessage());
        object_.reset();
        connection_.reset();
        owned_name_.clear();
    }
}

// The order matters. The thread uses a raw pointer to the connection, so the loop is told to end
// and the thread is joined before anything is released; then the object goes before its
// connection. Without a bus both pointers are null and no thread was started, so each step does
// nothing.
MprisMediaControls::~MprisMediaControls() {
    if (connection_) {
        connection_->leaveEventLoop();
    }
    if (bus_thread_.joinable()) {
        bus_thread_.join();
    }
    object_.reset();
    connection_.reset();
}

void MprisMediaControls::connect(const Options& options) {
    connection_ = sdbus::createSessionBusConnection();
    object_ = sdbus::createObject(*connection_, kMprisObjectPath);
    register_root(options.identity);
    register_player();
    // Registration is finished before the name is requested, so a client that sees the name appear
    // finds the whole object behind it.
    object_->finishRegistration();
    try {
        connection_->requestName(options.bus_name);
        owned_name_ = options.bus_name;
    } catch (const sdbus::Error&) {
        // Another player holds the name: MPRIS's rule for a second instance.
        owned_name_ = options.bus_name + ".instance" + std::to_string(::getpid());
        // A second refusal is not caught here: it leaves connect and makes the constructor treat
        // the controls as unavailable.
        connection_->requestName(owned_name_);
    }
    // The bus's event loop runs on a thread of ours, named for its role.
    bus_thread_ = runtime::run_thread(
        "media-controls", [connection = connection_.get()] { connection->enterEventLoop(); });
    logging::logger("os_media_controls")->debug("OS media controls published as {}", owned_name_);
}

void MprisMediaControls::register_root(const std::string& identity) {
    auto& object = *object_;
    object.registerMethod("Raise").onInterface(kRootInterface).implementedAs([this] {
        deliver({MediaControlEvent::Kind::Raise});
    });
    object.registerMethod("Quit").onInterface(kRootInterface).implementedAs([this] {
        deliver({MediaControlEvent::Kind::Quit});
    });
    // The getter keeps its own copy of the value, since it is called long after this function and
    // its arguments are gone. The C++ type passed in also decides the D-Bus type, which is why the
    // empty lists below are spelled out as string vectors.
    const auto constant = [&](const std::string& name, auto value) {
        object.registerProperty(name).onInterface(kRootInterface).withGetter([value] {
            return value;
        });
    };
    constant("CanQuit", false);
    constant("CanRaise", false);
    constant("HasTrackList", false);
    constant("Identity", identity);
    constant("SupportedUriSchemes", std::vector<std::string>{});
    constant("SupportedMimeTypes", std::vector<std::string>{});
}

void MprisMediaControls::register_player() {
    using Kind = MediaControlEvent::Kind;
    auto& object = *object_;
    // Covers the methods that carry no arguments: the kind alone makes the event. The kind is
    // captured by value because the callback outlives this function.
    const auto simple = [&](const std::string& method, Kind kind) {
        object.registerMethod(method).onInterface(kPlayerInterface).implementedAs([this, kind] {
            deliver({kind});
        });
    };
    simple("Play", Kind::Play);
    simple("Pause", Kind::Pause);
    simple("PlayPause", Kind::Toggle);
    simple("Next", Kind::Next);
    simple("Previous", Kind::Previous);
    simple("Stop", Kind::Stop);
    object.registerMethod("Seek")
        .onInterface(kPlayerInterface)
        .withInputParamNames("Offset")
        .implementedAs([this](std::int64_t offset) { deliver(seek_event(offset)); });
    object.registerMethod("SetPosition")
        .onInterface(kPlayerInterface)
        .withInputParamNames("TrackId", "Position")
        .implementedAs([this](const sdbus::ObjectPath& track, std::int64_t position) {
            {
                // MPRIS: a negative position or another track's id is ignored.
                std::lock_guard lock(mutex_);
                // The check takes the lock because set_metadata may be changing the track id on
                // another thread. The lock ends with this block, before deliver, which locks the
                // same non-recursive mutex. A client that still holds the previous song's id
                // therefore cannot move the new song.
                if (position < 0 || track != track_id_) {
                    return;
                }
            }
            MediaControlEvent event{Kind::SetPosition};
            event.micros = static_cast<std::uint64_t>(position);
            deliver(event);
        });
    object.registerMethod("OpenUri")
        .onInterface(kPlayerInterface)
        .withInputParamNames("Uri")
        .implementedAs([this](const std::string& uri) {
            MediaControlEvent event{Kind::OpenUri};
            event.uri = uri;
            deliver(event);
        });
    object.registerSignal("Seeked")
        .onInterface(kPlayerInterface)
        .withParameters<std::int64_t>("Position");

    object.registerProperty("PlaybackStatus").onInterface(kPlayerInterface).withGetter([this] {
        return playback_status();
    });
    object.registerProperty("Metadata").onInterface(kPlayerInterface).withGetter([this] {
        return metadata();
    });
    object.registerProperty("Position")
        .onInterface(kPlayerInterface)
        .withGetter([this] { return position_us(); })
        .withUpdateBehavior(sdbus::Flags::EMITS_NO_SIGNAL);
    // The page owns the volume: a write is a request to it, and reads show full.
    object.registerProperty("Volume")
        .onInterface(kPlayerInterface)
        .withGetter([] { return 1.0; })
        .withSetter([this](const double& volume) {
            MediaControlEvent event{Kind::SetVolume};
            event.volume = volume;
            deliver(event);
        });
    const auto constant = [&](const std::string& name, auto value) {
        object.registerProperty(name).onInterface(kPlayerInterface).withGetter([value] {
            return value;
        });
    };
    constant("Rate", 1.0);
    constant("MinimumRate", 1.0);
    constant("MaximumRate", 1.0);
    for (const char* flag :
         {"CanGoNext", "CanGoPrevious", "CanPlay", "CanPause", "CanSeek", "CanControl"}) {
        constant(flag, true);
    }
}

// The handler is copied under the lock and called outside it, so it may itself call attach,
// set_metadata or set_playback without deadlocking. A call already under way finishes with the old
// handler even if attach replaces it meanwhile. With no handler attached the event is dropped.
void MprisMediaControls::deliver(const MediaControlEvent& event) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    if (handler) {
        handler(event);
    }
}

void MprisMediaControls::attach(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

Status MprisMediaControls::set_metadata(const MediaMetadata& metadata) {
    {
        std::lock_guard lock(mutex_);
        // Every update counts as a new track, even when the song's details are the same, so ids
        // handed out earlier stop matching in SetPosition.
        track_id_ = sdbus::ObjectPath(kTrackPrefix + std::to_string(++track_number_));
        // Starting from an empty map keeps a field that the new song lacks from showing the
        // previous song's value.
        metadata_.clear();
        metadata_["mpris:trackid"] = sdbus::Variant(track_id_);
        if (metadata.title) {
            metadata_["xesam:title"] = sdbus::Variant(*metadata.title);
        }
        if (metadata.artist) {
            // MPRIS defines the artist as a list of strings, so the single name is wrapped in one.
            metadata_["xesam:artist"] = sdbus::Variant(std::vector<std::string>{*metadata.artist});
        }
        if (metadata.album) {
            metadata_["xesam:album"] = sdbus::Variant(*metadata.album);
        }
        if (metadata.cover_url) {
            metadata_["mpris:artUrl"] = sdbus::Variant(*metadata.cover_url);
        }
        if (metadata.duration_ms) {
            metadata_["mpris:length"] = sdbus::Variant(ms_to_us(*metadata.duration_ms));
        }
    }
    if (!object_) {
        return {};
    }
    try {
        // Sent after the lock is released, because the Metadata getter that supplies the new value
        // takes the same mutex.
        object_->emitPropertiesChangedSignal(kPlayerInterface, {"Metadata"});
    } catch (const sdbus::Error& failure) {
        return error(failure.getMessage());
    }
    return {};
}

Status MprisMediaControls::set_playback(const MediaPlayback& playback) {
    std::int64_t position = 0;
    {
        std::lock_guard lock(mutex_);
        state_ = playback.state;
        // Stopped puts the position at 0 whatever the caller passed; a missing position for paused
        // or playing also counts as 0.
        position = playback.state == MediaPlayback::State::Stopped
                       ? 0
                       : ms_to_us(playback.position_ms.value_or(0));
        position_us_ = position;
        // The position and the moment it was set belong together: position_us adds the time since
        // this moment while playing. Storing one without the other would make the reported
        // position jump.
        position_at_ = std::chrono::steady_clock::now();
    }
    if (!object_) {
        return {};
    }
    try {
        object_->emitPropertiesChangedSignal(kPlayerInterface, {"PlaybackStatus"});
        // Position is never announced as a property change: clients learn of
        // jumps through Seeked.
        object_->emitSignal("Seeked").onInterface(kPlayerInterface).withArguments(position);
    } catch (const sdbus::Error& failure) {
        return error(failure.getMessage());
    }
    return {};
}

MprisMediaControls::Metadata MprisMediaControls::metadata() const {
    std::lock_guard lock(mutex_);
    Metadata copy = metadata_;
    // Before the first update the map is empty, and clients get the "NoTrack" id alone. Only the
    // copy is filled in, so the stored map stays empty.
    if (copy.empty()) {
        copy["mpris:trackid"] = sdbus::Variant(track_id_);
    }
    return copy;
}

std::string MprisMediaControls::playback_status() const {
    std::lock_guard lock(mutex_);
    switch (state_) {
        case MediaPlayback::State::Playing:
            return "Playing";
        case MediaPlayback::State::Paused:
            return "Paused";
        case MediaPlayback::State::Stopped:
            return "Stopped";
    }
    return "Stopped";
}

std::int64_t MprisMediaControls::position_us() const {
    std::lock_guard lock(mutex_);
    if (state_ != MediaPlayback::State::Playing) {
        return position_us_;
    }
    // The panel's clock runs on between updates, as a playing song does.
    auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - position_at_);
    // A song set to playing at 60000000 microseconds and read 2.5 seconds later reports 62500000.
    // The steady clock keeps changes to the system time from moving the position, and the sum is
    // not capped at the song's length.
    return position_us_ + elapsed.count();
}

}  // namespace velmora::os_media_controls
