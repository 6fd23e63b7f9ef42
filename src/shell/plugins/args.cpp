#include "shell/plugins/plugins.hpp"

namespace velmora::shell::plugins {

Result<std::string> string_arg(const nlohmann::json& args, const char* key, const char* command) {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) {
        return error(std::string("invalid args `") + key + "` for command `" + command +
                     "`: expected a string");
    }
    return args[key].get<std::string>();
}

Result<std::uint64_t> number_arg(const nlohmann::json& args, const char* key, const char* command) {
    if (!args.is_object() || !args.contains(key) || !args[key].is_number_unsigned()) {
        return error(std::string("invalid args `") + key + "` for command `" + command +
                     "`: expected a non-negative integer");
    }
    return args[key].get<std::uint64_t>();
}

}  // namespace velmora::shell::plugins
