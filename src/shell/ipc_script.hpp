#pragma once
// The script injected at document start into the page: defines the frozen
// `window.__VELMORA_IPC__` {invoke, _emit} and the OS facts the page reads.

#include <string>

#include <nlohmann/json.hpp>

namespace velmora::shell {

// Name of the script message handler the bridge posts to.
inline constexpr const char* kMessageHandler = "velmoraIpc";

std::string ipc_script(const std::string& token, const nlohmann::ordered_json& os_info);

}  // namespace velmora::shell
