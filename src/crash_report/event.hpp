#pragma once
// What the crash-report client sends: events with their breadcrumbs and user,
// packed in the service's envelope format.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::crash_report {

enum class Level { Debug, Info, Warning, Error, Fatal };

// The wire name of a level ("debug", "info", "warning", "error", "fatal").
std::string_view level_name(Level level);

using Clock = std::chrono::system_clock;

struct Breadcrumb {
    Clock::time_point timestamp = Clock::now();
    std::string type = "default";
    std::string category;
    std::string message;
    Level level = Level::Info;
};

// The user that reports carry: id and e-mail, plus the account id as an extra entry.
struct User {
    std::string id;
    std::string email;
    std::string account_id;
};

// An unexpected failure that ended a thread or task.
struct ExceptionInfo {
    std::string type;
    std::string value;
};

struct Event {
    std::string event_id;  // 32 lowercase hex digits
    Clock::time_point timestamp = Clock::now();
    Level level = Level::Error;
    std::string message;
    std::string logger;  // empty: not sent
    std::string release;
    std::string environment;
    std::optional<User> user;
    std::vector<Breadcrumb> breadcrumbs;
    std::optional<ExceptionInfo> exception;
};

// A fresh random event id (UUID v4 without hyphens).
std::string new_event_id();

// RFC 3339 UTC time with microseconds, e.g. "2026-12-17T03:44:18.123456Z".
std::string rfc3339(Clock::time_point time);

nlohmann::ordered_json to_json(const Event& event);

// Envelope: header line, item header line, event payload.
std::string make_envelope(const Event& event, std::string_view client_name,
                          std::string_view client_version);

}  // namespace velmora::crash_report
