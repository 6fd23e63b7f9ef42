#pragma once
// The process-wide crash-report client that every thread reports through.
// Until init() runs with a DSN (and after its guard is gone) every call here
// does nothing.

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/result.hpp"
#include "crash_report/client.hpp"
#include "crash_report/event.hpp"

namespace velmora::crash_report {

// Keeps the process-wide client alive; releasing it flushes pending reports
// for at most the shutdown time-out and turns reporting off.
class Guard {
  public:
    Guard() = default;
    ~Guard();
    Guard(Guard&& other) noexcept : started_(std::exchange(other.started_, 0)) {}
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // False when the DSN was empty (reporting off).
    bool active() const { return started_ != 0; }

  private:
    friend Result<Guard> init(ClientOptions options);
    explicit Guard(std::uint64_t started) : started_(started) {}
    void release();
    // Which start of the client this guard keeps (0: none); a later init()
    // replaces that client and makes this guard inert.
    std::uint64_t started_ = 0;
};

// Starts the client. An empty DSN turns reporting off (not an error); a DSN
// that does not parse fails with "invalid value for DSN".
Result<Guard> init(ClientOptions options);

bool is_active();

// Sets the user that events from every thread carry from now on.
void set_user(std::string id, std::string email, std::string account_id);

void add_breadcrumb(Breadcrumb crumb);

// Sends `text` as an event; returns its id, or nothing when reporting is off.
std::optional<std::string> capture_message(std::string text, Level level, std::string logger = {});

// Reports an unexpected failure that ends a thread or task (level fatal).
// Suits the runtime's crash hook.
void capture_fatal(const std::string& what);

// Waits for queued reports to be sent; false on time-out.
bool flush(std::chrono::milliseconds timeout);

// The text of the exception being handled: what() for standard exceptions.
std::string describe_exception(const std::exception_ptr& failure);

// Reports std::terminate as a fatal crash, flushes, then lets the process end.
void install_terminate_handler();

// Runs `fn`; an exception escaping it is reported with capture_fatal and
// ends only this call.
template <class F>
void run_guarded(F&& fn) noexcept {
    try {
        std::forward<F>(fn)();
    } catch (...) {
        capture_fatal(describe_exception(std::current_exception()));
    }
}

// A thread whose unexpected failure is reported and ends only that thread.
template <class F>
std::thread spawn_guarded_thread(F fn) {
    return std::thread([fn = std::move(fn)]() mutable noexcept { run_guarded(fn); });
}

}  // namespace velmora::crash_report
