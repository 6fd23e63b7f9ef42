/*
 * Keeps a list of named blocks under a mutex and runs the matching ones in the order they were
 * added. The posting helpers build the user info for an interruption and all end in post().
 */
#include "interruption/notification_center.hpp"

#include <algorithm>

namespace velmora::interruption {

NotificationCenter& NotificationCenter::default_center() {
    // Built on first use; the language makes that first call thread-safe.
    static NotificationCenter center;
    return center;
}

NotificationCenter::ObserverToken NotificationCenter::add_observer(std::string name, Block block) {
    std::lock_guard lock(mutex_);
    // Tokens count up and are not handed out again after a removal, so a stale token cannot remove
    // a newer observer.
    const ObserverToken token = next_token_++;
    observers_.push_back(Entry{token, std::move(name), std::move(block)});
    return token;
}

void NotificationCenter::remove_observer(ObserverToken token) {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [token](const Entry& entry) { return entry.token == token; });
}

void NotificationCenter::post(const Notification& notification) const {
    // Called outside the lock, so a block may add or remove observers.
    std::vector<Block> blocks;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : observers_) {
            if (entry.name == notification.name) {
                blocks.push_back(entry.block);
            }
        }
    }
    // These are copies: an observer added by a block first hears the next post. An exception from
    // a block ends the loop and reaches the poster.
    for (const auto& block : blocks) {
        block(notification);
    }
}

void post_interruption_notification(std::optional<nlohmann::json> user_info,
                                    NotificationCenter& center) {
    center.post(Notification{kInterruptionNotification, std::move(user_info)});
}

void post_interruption_began(NotificationCenter& center) {
    // The list holds one pair that starts with a string, so the library builds an object and not
    // an array.
    post_interruption_notification(nlohmann::json{{kInterruptionTypeKey, kInterruptionTypeBegan}},
                                   center);
}

void post_interruption_ended(bool should_resume, NotificationCenter& center) {
    nlohmann::json user_info{{kInterruptionTypeKey, kInterruptionTypeEnded}};
    // Without resume the key is left out, which read_interruption takes as false.
    if (should_resume) {
        user_info[kInterruptionOptionKey] = kInterruptionOptionShouldResume;
    }
    post_interruption_notification(std::move(user_info), center);
}

}  // namespace velmora::interruption
