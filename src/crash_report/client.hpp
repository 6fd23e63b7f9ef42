#pragma once
// The crash-report client: one process-wide scope (user and the last
// breadcrumbs) and a transport to the endpoint that the DSN addresses.

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "crash_report/dsn.hpp"
#include "crash_report/event.hpp"
#include "crash_report/transport.hpp"
#include "version/version.hpp"

namespace velmora::crash_report {

inline constexpr std::string_view kClientName = "velmora";
inline constexpr std::string_view kClientVersion = kVersion;

struct ClientOptions {
    std::string dsn;  // empty: reporting is off
    std::string release;
    std::string environment;
    std::size_t max_breadcrumbs = 100;
    std::chrono::milliseconds shutdown_timeout = std::chrono::seconds(30);
};

class Client {
  public:
    // Fails with "invalid value for DSN" when the DSN does not parse.
    static Result<std::unique_ptr<Client>> create(ClientOptions options);
    ~Client();  // flushes for at most the shutdown time-out
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Replaces the user that every later event carries.
    void set_user(User user);
    void add_breadcrumb(Breadcrumb crumb);
    // Completes the event with id, release, environment, user and breadcrumbs
    // and queues it; returns its id.
    std::string capture(Event event);
    bool flush(std::chrono::milliseconds timeout);

    const ClientOptions& options() const { return options_; }

  private:
    Client(ClientOptions options, Dsn dsn);

    const ClientOptions options_;
    Transport transport_;

    std::mutex scope_mutex_;  // guards user_ and breadcrumbs_
    std::optional<User> user_;
    std::deque<Breadcrumb> breadcrumbs_;
};

}  // namespace velmora::crash_report
