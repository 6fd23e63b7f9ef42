/*
 * Turns each event into one JSON object, name before payload, and takes the local data folder from
 * the application's own directories.
 */
#include "console_app_handle.hpp"

#include "context/app_dirs.hpp"

namespace velmora::console {

void ConsoleAppHandle::emit(const std::string& event, const nlohmann::ordered_json& payload) {
    nlohmann::ordered_json line;
    line["event"] = event;
    line["payload"] = payload;
    out_->write(line);
}

Result<std::filesystem::path> ConsoleAppHandle::local_data_dir() const {
    return context::app_local_data_dir();
}

}  // namespace velmora::console
