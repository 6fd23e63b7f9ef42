/*
 * Keeps a category and an active flag for the whole process behind one mutex. The free functions
 * log first and then change the shared session; the two values are independent, so activating
 * neither needs nor checks a category.
 */
#include "interruption/audio_session.hpp"

#include "logging/logger.hpp"

namespace velmora::interruption {

AudioSession& AudioSession::shared_instance() {
    // Built on the first call; the language makes that initialisation happen once even when
    // several threads arrive together.
    static AudioSession session;
    return session;
}

void AudioSession::set_category(SessionCategory category) {
    std::lock_guard lock(mutex_);
    category_ = category;
}

void AudioSession::activate() {
    std::lock_guard lock(mutex_);
    active_ = true;
}

void AudioSession::deactivate() {
    std::lock_guard lock(mutex_);
    active_ = false;
}

SessionCategory AudioSession::category() const {
    // Returned by value under the lock, so the answer may be outdated as soon as the caller has
    // it.
    std::lock_guard lock(mutex_);
    return category_;
}

bool AudioSession::is_active() const {
    std::lock_guard lock(mutex_);
    return active_;
}

void setup_av_audio_session() {
    logging::logger("interruption")->info("Setup AVAudioSession");
    AudioSession::shared_instance().set_category(SessionCategory::Playback);
}

void activate_av_audio_session() {
    logging::logger("interruption")->info("Activate AVAudioSession");
    AudioSession::shared_instance().activate();
}

void deactivate_av_audio_session() {
    logging::logger("interruption")->info("Deactivate AVAudioSession");
    AudioSession::shared_instance().deactivate();
}

}  // namespace velmora::interruption
