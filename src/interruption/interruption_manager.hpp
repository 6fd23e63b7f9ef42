#pragma once
// The interruption observer on Linux. It observes the interruption
// notification of a notification centre and turns each one into an
// InterruptionType on the orchestrator's interruption queue. The sound
// server's cork and uncork requests (CorkListener) are posted to the same
// centre as began and ended-with-resume, so both sources go through one
// reading of the notification.

#include <memory>
#include <optional>

#include "interruption/interruption_handler.hpp"
#include "interruption/notification_center.hpp"
#include "runtime/channel.hpp"

namespace velmora::interruption {

class CorkListener;

// How a notification reads: nothing without user info, without a numeric
// type, or for a type other than began (1) and ended (0); ended may resume
// only when the option is present and is 1.
std::optional<InterruptionType> read_interruption(const Notification& notification);

struct InterruptionManagerOptions {
    NotificationCenter* center = &NotificationCenter::default_center();
    // Follow the sound server's cork requests (off for tests that post their
    // own notifications only).
    bool listen_to_sound_server = true;
};

class InterruptionManager : public InterruptionHandler {
  public:
    explicit InterruptionManager(runtime::Sender<InterruptionType> interruption_tx,
                                 InterruptionManagerOptions options = {});
    // Unregisters the observer and closes the session stream.
    ~InterruptionManager() override;
    InterruptionManager(const InterruptionManager&) = delete;
    InterruptionManager& operator=(const InterruptionManager&) = delete;

    // Registers the observer and starts following the sound server. Only the
    // first call does anything.
    void init() override;

  private:
    runtime::Sender<InterruptionType> interruption_tx_;
    InterruptionManagerOptions options_;
    std::optional<NotificationCenter::ObserverToken> observer_;
    std::unique_ptr<CorkListener> cork_listener_;
};

}  // namespace velmora::interruption
