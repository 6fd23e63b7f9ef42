#pragma once
// The program's notification centre: observers register for a notification
// name and are called on the thread that posts. The interruption
// notification carries the sound system's interruption type and option in
// its user info:
//
//   {"AVAudioSessionInterruptionTypeKey": 1}                    began
//   {"AVAudioSessionInterruptionTypeKey": 0,
//    "AVAudioSessionInterruptionOptionKey": 1}                   ended, may resume
//
// The sound server's cork requests and velmora-console post here.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::interruption {

inline constexpr const char* kInterruptionNotification = "AVAudioSessionInterruptionNotification";
inline constexpr const char* kInterruptionTypeKey = "AVAudioSessionInterruptionTypeKey";
inline constexpr const char* kInterruptionOptionKey = "AVAudioSessionInterruptionOptionKey";

// Values of the type key and of the option key.
inline constexpr std::uint64_t kInterruptionTypeEnded = 0;
inline constexpr std::uint64_t kInterruptionTypeBegan = 1;
inline constexpr std::uint64_t kInterruptionOptionShouldResume = 1;

struct Notification {
    std::string name;
    std::optional<nlohmann::json> user_info;  // none: the notification has no user info
};

class NotificationCenter {
  public:
    using Block = std::function<void(const Notification&)>;
    using ObserverToken = std::uint64_t;

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process-wide centre.
    static NotificationCenter& default_center();

    // Any thread. `block` runs for every later notification named `name`.
    ObserverToken add_observer(std::string name, Block block);
    // Any thread. A post already running may still call the block once.
    void remove_observer(ObserverToken token);

    // Any thread: calls every observer of the notification's name, on the
    // calling thread, before returning.
    void post(const Notification& notification) const;

  private:
    struct Entry {
        ObserverToken token;
        std::string name;
        Block block;
    };

    mutable std::mutex mutex_;
    std::vector<Entry> observers_;  // guarded by mutex_
    ObserverToken next_token_ = 1;  // guarded by mutex_
};

// Posts an interruption notification with this user info (none: without).
void post_interruption_notification(
    std::optional<nlohmann::json> user_info,
    NotificationCenter& center = NotificationCenter::default_center());
// An interruption began.
void post_interruption_began(NotificationCenter& center = NotificationCenter::default_center());
// An interruption ended; `should_resume` adds the should-resume option.
void post_interruption_ended(bool should_resume,
                             NotificationCenter& center = NotificationCenter::default_center());

}  // namespace velmora::interruption
