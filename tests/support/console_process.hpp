#pragma once
// Runs velmora-console as a child process and talks to it through pipes: JSON
// lines in, every output line kept for the caller to wait on. The console
// tests and the command benchmarks both drive the console through this.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/time_scale.hpp"

namespace velmora::testing {

class ConsoleProcess {
  public:
    // Starts `binary` with the current environment plus `env` (which wins).
    ConsoleProcess(const std::filesystem::path& binary, std::map<std::string, std::string> env);
    ~ConsoleProcess();
    ConsoleProcess(const ConsoleProcess&) = delete;
    ConsoleProcess& operator=(const ConsoleProcess&) = delete;

    void write_line(const std::string& line);
    void send(const nlohmann::json& line) { write_line(line.dump()); }
    // Sends {"id": id, "cmd": cmd, "args": args} and waits for its answer line.
    std::optional<nlohmann::json> call(
        const std::string& cmd, const nlohmann::json& args = nlohmann::json::object(),
        std::chrono::milliseconds timeout = velmora::test::kEventDeadline);

    // The first output line at or after `from` that `match` accepts; `from`
    // moves past it.
    std::optional<nlohmann::json> wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                           std::size_t& from, std::chrono::milliseconds timeout);
    std::vector<nlohmann::json> lines() const;
    // The console's process id (-1 once it has ended).
    pid_t pid() const { return pid_; }

    // Closes standard input and waits for the exit status (-1 on time-out).
    int finish(std::chrono::milliseconds timeout = velmora::test::kEventDeadline);
    // SIGKILL, as a crash or a hard power-off would end it; waits for it and
    // returns the exit status in finish()'s form.
    int kill_now();

  private:
    void read_loop();
    bool drain_pipe();
    // Whether a line past `seen` arrives within a short spin (`lock` is
    // released meanwhile and held again on return).
    bool spin_for_a_line(std::unique_lock<std::mutex>& lock, std::size_t seen);

    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int next_id_ = 1;
    std::thread reader_;
    std::mutex read_mutex_;  // held by whoever reads the pipe: the reader or a caller
    std::string pending_;    // guarded by read_mutex_
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<nlohmann::json> lines_;  // guarded by mutex_
    bool ended_ = false;                 // guarded by mutex_
    std::atomic<std::size_t> line_count_{0};
};

}  // namespace velmora::testing
