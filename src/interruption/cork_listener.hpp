#pragma once
// Listens for the sound server's cork and uncork requests. PulseAudio's
// role-cork policy asks the streams of role "music" to pause while, for
// example, a phone-call stream plays, and to resume afterwards; it asks
// streams, not clients, so the listener keeps one silent playback stream of
// role "music" open on the default sink for as long as it lives.

#include <functional>
#include <memory>

namespace velmora::interruption {

class CorkListener {
  public:
    // Called on the sound-server connection's watcher thread: true for a cork
    // request, false for an uncork request. Must not block.
    using Callback = std::function<void(bool cork)>;

    // Connects to the server named by the environment (never spawns one) and
    // opens the session stream. Null when either fails (logged).
    static std::unique_ptr<CorkListener> start(Callback callback);

    ~CorkListener();
    CorkListener(const CorkListener&) = delete;
    CorkListener& operator=(const CorkListener&) = delete;

    struct State;

  private:
    explicit CorkListener(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace velmora::interruption
