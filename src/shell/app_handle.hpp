#pragma once
// What the native workers (orchestrator, media controls) need of the running
// application: emitting events to the page and finding its directories.

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace velmora::shell {

class AppHandle {
  public:
    virtual ~AppHandle() = default;

    // Delivers `payload` as JSON under the name `event` to every web view of
    // the application. Callable from any thread; never blocks on the page.
    // Delivery cannot fail: an event no page listens to is simply dropped.
    virtual void emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;

    // The application's local data directory (holds `songs`).
    virtual Result<std::filesystem::path> local_data_dir() const = 0;
};

}  // namespace velmora::shell
