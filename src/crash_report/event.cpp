/*
 * Turns a crash-report event into the text that goes over the wire. The event becomes an ordered
 * JSON object, with ids and times formatted by the helpers here, and that object becomes the last
 * line of a three-line envelope. Optional parts are left out when absent, while the breadcrumb
 * list is written even when empty. The random engine behind the ids is the one piece of shared
 * state and has its own lock.
 */
#include "crash_report/event.hpp"

#include <array>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>

namespace velmora::crash_report {

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Debug:
            return "debug";
        case Level::Info:
            return "info";
        case Level::Warning:
            return "warning";
        case Level::Error:
            return "error";
        case Level::Fatal:
            return "fatal";
    }
    // Reached when the value matches no enumerator, for example after a cast from an integer.
    return "error";
}

std::string new_event_id() {
    static std::mutex mutex;
    static std::mt19937_64 engine{std::random_device{}()};
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    {
        // The engine is shared by all callers and is not thread-safe; both halves are drawn under
        // one lock, and the formatting happens outside it.
        std::lock_guard lock(mutex);
        high = engine();
        low = engine();
    }
    // Version 4, variant 10xx.
    high = (high & ~0xF000ULL) | 0x4000ULL;
    // Clears the top two bits and sets them to binary 10, so the 17th hex digit is 8, 9, a or b.
    // The step before fixes the 13th digit at 4 in the same way.
    low = (low & ~(0xC000000000000000ULL)) | 0x8000000000000000ULL;
    // Two 16-digit halves plus the terminator that snprintf writes; the returned string leaves the
    // terminator out.
    std::array<char, 33> text{};
    std::snprintf(text.data(), text.size(), "%016llx%016llx", static_cast<unsigned long long>(high),
                  static_cast<unsigned long long>(low));
    return std::string(text.data(), 32);
}

std::string rfc3339(Clock::time_point time) {
    // Floor to whole seconds so the fraction is never negative.
    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch());
    // A time 0.25 s before the epoch is -250000 microseconds: floor gives -1 s, and the remainder
    // is 750000. Truncation towards zero would give 0 s and a negative remainder, which the
    // unsigned cast below would turn into a huge number.
    const auto whole = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const std::time_t seconds = static_cast<std::time_t>(whole.count());
    const auto micros = static_cast<unsigned>((since_epoch - whole).count());
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%06uZ",
                  utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                  utc.tm_sec, micros);
    return text.data();
}

namespace {

nlohmann::ordered_json breadcrumb_json(const Breadcrumb& crumb) {
    nlohmann::ordered_json json;
    json["timestamp"] = rfc3339(crumb.timestamp);
    json["type"] = crumb.type;
    if (!crumb.category.empty()) {
        json["category"] = crumb.category;
    }
    json["message"] = crumb.message;
    json["level"] = level_name(crumb.level);
    return json;
}

}  // namespace

nlohmann::ordered_json to_json(const Event& event) {
    nlohmann::ordered_json json;
    json["event_id"] = event.event_id;
    json["timestamp"] = rfc3339(event.timestamp);
    json["platform"] = "native";
    json["level"] = level_name(event.level);
    if (!event.logger.empty()) {
        json["logger"] = event.logger;
    }
    json["message"] = {{"formatted", event.message}};
    json["release"] = event.release;
    json["environment"] = event.environment;
    if (event.user) {
        json["user"] = {{"id", event.user->id}, {"email", event.user->email}};
        json["extra"] = {{"account_id", event.user->account_id}};
    }
    if (event.exception) {
        json["exception"] = {
            {"values", nlohmann::ordered_json::array(
                           {{{"type", event.exception->type},
                             {"value", event.exception->value},
                             {"mechanism", {{"type", "generic"}, {"handled", false}}}}})}};
    }
    // Created explicitly as an array, because a default-constructed JSON value would be written as
    // null when there are no breadcrumbs.
    auto crumbs = nlohmann::ordered_json::array();
    for (const auto& crumb : event.breadcrumbs) {
        crumbs.push_back(breadcrumb_json(crumb));
    }
    json["breadcrumbs"] = {{"values", std::move(crumbs)}};
    return json;
}

// The payload is serialised before the item header, which needs its size. Invalid UTF-8 in the
// event's text becomes a replacement character instead of an exception. The envelope header uses
// the default strict dump, which throws on such bytes, so the event id, client name and version
// must be valid UTF-8.
std::string make_envelope(const Event& event, std::string_view client_name,
                          std::string_view client_version) {
    nlohmann::ordered_json header;
    header["event_id"] = event.event_id;
    header["sent_at"] = rfc3339(Clock::now());
    header["sdk"] = {{"name", client_name}, {"version", client_version}};
    // dump() escapes line feeds, so every part stays on one line.
    const std::string payload =
        to_json(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    nlohmann::ordered_json item;
    item["type"] = "event";
    // Counts bytes, not characters, and excludes the line feed that follows the payload.
    item["length"] = payload.size();
    return header.dump() + "\n" + item.dump() + "\n" + payload + "\n";
}

}  // namespace velmora::crash_report
