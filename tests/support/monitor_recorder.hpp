#pragma once
// Records what a PulseAudio sink plays, from its monitor, with parec
// (float32, 48 kHz, channels copied by index).

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/time_scale.hpp"

namespace velmora::test {

class MonitorRecorder {
  public:
    // Starts recording `<sink>.monitor`; returns null when parec cannot start.
    // Returns once the first samples have arrived, at most after `settle`: a
    // busy machine may start parec late, and a recording that starts late
    // misses what the test plays.
    static std::unique_ptr<MonitorRecorder> start(
        const std::string& sink, std::uint16_t channels,
        std::chrono::milliseconds settle = kEventDeadline);

    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    // Ends the recording and returns every interleaved sample recorded.
    std::vector<float> stop();
    // Every interleaved sample recorded so far; the recording goes on.
    std::vector<float> samples() const;

    std::size_t frames_recorded() const;
    std::uint16_t channels() const { return channels_; }

  private:
    MonitorRecorder(pid_t pid, int fd, std::uint16_t channels);
    void read_loop();

    pid_t pid_;
    int fd_;
    std::uint16_t channels_;
    mutable std::mutex mutex_;
    std::vector<char> bytes_;  // guarded by mutex_
    std::thread reader_;
    bool stopped_ = false;
};

// Records `<sink>.monitor` for `duration` and returns the samples.
std::vector<float> record_monitor(const std::string& sink, std::uint16_t channels,
                                  std::chrono::milliseconds duration);

}  // namespace velmora::test
