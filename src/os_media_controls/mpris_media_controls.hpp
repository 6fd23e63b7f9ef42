#pragma once
// The OS media controls on Linux: an MPRIS player on the D-Bus session bus
// (org.mpris.MediaPlayer2 and org.mpris.MediaPlayer2.Player). Desktop panels,
// media keys and playerctl read its now-playing state and call its methods.
// Without a session bus it logs once and every operation quietly succeeds.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <sdbus-c++/sdbus-c++.h>

#include "os_media_controls/media_controls.hpp"

namespace velmora::os_media_controls {

inline constexpr const char* kMprisBusName = "org.mpris.MediaPlayer2.velmora";
inline constexpr const char* kMprisObjectPath = "/org/mpris/MediaPlayer2";

class MprisMediaControls final : public MediaControls {
  public:
    struct Options {
        // When the name is taken, "<name>.instance<pid>" is used instead.
        std::string bus_name = kMprisBusName;
        std::string identity = "Velmora";
    };

    MprisMediaControls();
    explicit MprisMediaControls(Options options);
    ~MprisMediaControls() override;

    void attach(Handler handler) override;
    Status set_metadata(const MediaMetadata& metadata) override;
    Status set_playback(const MediaPlayback& playback) override;

    // The bus name owned, or empty when there is no session bus.
    const std::string& bus_name() const { return owned_name_; }

  private:
    using Metadata = std::map<std::string, sdbus::Variant>;

    void connect(const Options& options);
    void register_root(const std::string& identity);
    void register_player();
    void deliver(const MediaControlEvent& event);

    // Read by the bus thread's property getters.
    Metadata metadata() const;
    std::string playback_status() const;
    std::int64_t position_us() const;

    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
    std::string owned_name_;
    // Runs the connection's event loop; joined by the destructor.
    std::thread bus_thread_;

    // Guards every field below; never held while calling into the bus or the
    // handler.
    mutable std::mutex mutex_;
    Handler handler_;
    Metadata metadata_;
    std::uint64_t track_number_ = 0;
    sdbus::ObjectPath track_id_;
    MediaPlayback::State state_ = MediaPlayback::State::Stopped;
    std::int64_t position_us_ = 0;
    std::chrono::steady_clock::time_point position_at_{};
};

}  // namespace velmora::os_media_controls
