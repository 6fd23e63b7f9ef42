#pragma once
// The program's audio session: a playback category and an active flag, set up
// once at start, deactivated while an interruption holds the output and
// activated again when it ends. On Linux the sound server has no session
// object of its own, so this layer only keeps the state and logs each call;
// the interruptions themselves reach the program through InterruptionManager.

#include <mutex>

namespace velmora::interruption {

enum class SessionCategory { None, Playback };

class AudioSession {
  public:
    // The process's one session.
    static AudioSession& shared_instance();

    void set_category(SessionCategory category);
    void activate();
    void deactivate();

    SessionCategory category() const;
    bool is_active() const;

  private:
    AudioSession() = default;

    mutable std::mutex mutex_;
    SessionCategory category_ = SessionCategory::None;  // guarded by mutex_
    bool active_ = false;                               // guarded by mutex_
};

// Logs "Setup AVAudioSession", then gives the shared session the playback
// category. (The name and the log texts are the first platform's; here it
// sets the AudioSession state above, PulseAudio having no session object.)
void setup_av_audio_session();
// Logs "Activate AVAudioSession", then activates the shared session.
void activate_av_audio_session();
// Logs "Deactivate AVAudioSession", then deactivates the shared session.
void deactivate_av_audio_session();

}  // namespace velmora::interruption
