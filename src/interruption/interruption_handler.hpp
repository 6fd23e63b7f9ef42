#pragma once
// What an audio-session interruption source tells the orchestrator, and the
// interface of such a source.

#include <cstdint>
#include <string>

namespace velmora::interruption {

// The message from the interruption observer to the orchestrator loop.
struct InterruptionType {
    enum class Kind : std::uint8_t { Ended, Began };

    Kind kind = Kind::Began;
    // Ended only: the system says playback may resume.
    bool should_resume = false;

    static InterruptionType began() { return {Kind::Began, false}; }
    static InterruptionType ended(bool should_resume) { return {Kind::Ended, should_resume}; }

    bool is_began() const { return kind == Kind::Began; }
    bool operator==(const InterruptionType&) const = default;
};

// "Began" or "Ended { should_resume: true }", for log and test output.
std::string to_string(const InterruptionType& interruption);

// A source of interruptions. init() starts observing; it is called once.
class InterruptionHandler {
  public:
    virtual ~InterruptionHandler() = default;
    virtual void init() = 0;
};

}  // namespace velmora::interruption
