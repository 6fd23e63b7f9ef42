/*
 * Carries interruptions from a notification centre to a queue. init() registers a block with the
 * centre; a post of the interruption notification runs that block on the posting thread, where
 * read_interruption decodes the user info and try_send queues the result. The cork callback does
 * not touch the queue itself: it posts to the centre and so reaches the same block. A notification
 * that cannot be read is dropped without a trace.
 */
#include "interruption/interruption_manager.hpp"

#include <cmath>

#include "interruption/cork_listener.hpp"

namespace velmora::interruption {
namespace {

// A number read as an unsigned integer: negative integers wrap, fractions are
// cut; anything but a number reads as nothing.
std::optional<std::uint64_t> unsigned_value(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    // The library counts unsigned numbers as integers too, so the unsigned test has to come first.
    // A wrapped -1 becomes 18446744073709551615, which matches neither type value.
    if (value.is_number_integer()) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The bound is 2^64, the first double that no longer fits; converting it, a larger value
        // or NaN to an integer would be undefined. 1.9 reads as 1, but -0.5 reads as nothing.
        if (!std::isfinite(number) || number < 0.0 || number >= 18446744073709551616.0) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(number);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> key_value(const nlohmann::json& user_info, const char* key) {
    if (!user_info.is_object()) {
        return std::nullopt;
    }
    const auto it = user_info.find(key);
    return it == user_info.end() ? std::nullopt : unsigned_value(*it);
}

}  // namespace

std::string to_string(const InterruptionType& interruption) {
    if (interruption.is_began()) {
        return "Began";
    }
    return std::string("Ended { should_resume: ") +
           (interruption.should_resume ? "true" : "false") + " }";
}

std::optional<InterruptionType> read_interruption(const Notification& notification) {
    if (!notification.user_info) {
        return std::nullopt;
    }
    const auto type = key_value(*notification.user_info, kInterruptionTypeKey);
    if (!type) {
        return std::nullopt;
    }
    if (*type == kInterruptionTypeBegan) {
        return InterruptionType::began();
    }
    if (*type != kInterruptionTypeEnded) {
        return std::nullopt;
    }
    const auto option = key_value(*notification.user_info, kInterruptionOptionKey);
    // An empty optional never equals a value, so a missing or non-numeric option means no resume
    // rather than a failed reading. The comparison is exact, not a bit test: 3 does not resume.
    return InterruptionType::ended(option == kInterruptionOptionShouldResume);
}

InterruptionManager::InterruptionManager(runtime::Sender<InterruptionType> interruption_tx,
                                         InterruptionManagerOptions options)
    : interruption_tx_(std::move(interruption_tx)), options_(options) {}

InterruptionManager::~InterruptionManager() {
    // The listener posts to the centre: stop it before leaving the centre.
    cork_listener_.reset();
    // Empty when init() never ran. Removal does not wait for a post already under way, so the
    // block must not refer to this object.
    if (observer_) {
        options_.center->remove_observer(*observer_);
    }
}

void InterruptionManager::init() {
    // The token doubles as the mark that init() ran; a second registration would queue each
    // interruption twice and lose the first token.
    if (observer_) {
        return;
    }
    // The block holds its own sending end and never waits: a closed queue
    // drops the message.
    observer_ = options_.center->add_observer(
        kInterruptionNotification, [tx = interruption_tx_](const Notification& notification) {
            if (const auto interruption = read_interruption(notification)) {
                // A captured value is const inside this lambda, so the send goes through a local
                // copy.
                auto sender = tx;
                (void)sender.try_send(*interruption);
            }
        });
    if (options_.listen_to_sound_server) {
        // Captures the centre's pointer and not this object, so the centre has to outlive the
        // listener.
        cork_listener_ = CorkListener::start([center = options_.center](bool cork) {
            if (cork) {
                post_interruption_began(*center);
            } else {
                post_interruption_ended(true, *center);
            }
        });
    }
}

}  // namespace velmora::interruption
