#pragma once
// A PulseAudio server of the test's own, set up like the test environment's
// (null sinks `velmora_stereo`, the default, and `velmora_quad` at 48 kHz),
// for tests that take sinks away or kill the server: the shared server stays
// untouched for every other test. Starting it points PULSE_SERVER of this
// process (and of the pactl and parec it runs) at it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "support/temp_dir.hpp"

namespace velmora::test {

class PrivatePulse {
  public:
    PrivatePulse();
    // Kills the server and restores PULSE_SERVER.
    ~PrivatePulse();
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    // Starts the server (again, after kill()) with both sinks; false when it
    // does not answer within 10 s.
    bool start();
    // Points PULSE_SERVER at this server before it runs: a program started
    // now finds no sound server until start().
    void aim();
    // SIGKILL, as a crash would end it; returns once it is gone.
    void kill();

    // Takes a sink away (unloads its module) and puts it back as it was.
    bool unload_sink(const std::string& sink);
    bool load_sink(const std::string& sink);

    // pactl against this server.
    std::string pactl(const std::string& arguments) const;
    bool has_sink(const std::string& sink) const;

  private:
    void keep_monitor_read(const std::string& sink);
    bool readers_attached(std::chrono::steady_clock::time_point deadline) const;
    void end_monitor_reader(const std::string& sink);

    velmora::testing::TempDir dir_;
    std::string server_;
    std::string saved_server_;
    bool had_server_ = false;
    pid_t daemon_ = -1;
    std::map<std::string, pid_t> readers_;  // one parec per sink: an idle null sink stalls
};

}  // namespace velmora::test
