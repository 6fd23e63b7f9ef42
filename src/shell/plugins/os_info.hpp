#pragma once
// Facts about the operating system for the page.

#include <nlohmann/json.hpp>

namespace velmora::shell::plugins {

// {os_type, platform, family, version, arch, exe_extension, eol, locale}
nlohmann::ordered_json os_info();

}  // namespace velmora::shell::plugins
