/*
 * Collects facts about the running system into one JSON object, taking kernel release and machine
 * from uname and the locale from the environment.
 */
#include "shell/plugins/os_info.hpp"

#include <sys/utsname.h>

#include <cstdlib>
#include <string>

namespace velmora::shell::plugins {
namespace {

// "en_GB.UTF-8" -> "en-GB"; empty when unset or "C"/"POSIX".
std::string locale_tag() {
    // The first variable that is set and not empty decides, even when it holds "C": LC_ALL=C gives
    // no locale although LANG names one.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || value[0] == '\0') {
            continue;
        }
        std::string tag(value);
        // Cuts encoding and modifier: "de_DE@euro" becomes "de_DE", then "de-DE" below. With
        // neither mark, find_first_of gives npos and the whole text stays.
        tag = tag.substr(0, tag.find_first_of(".@"));
        if (tag == "C" || tag == "POSIX") {
            return {};
        }
        for (char& c : tag) {
            c = c == '_' ? '-' : c;
        }
        return tag;
    }
    return {};
}

std::string arch_name(const std::string& machine) {
    if (machine == "amd64")
        return "x86_64";
    if (machine == "arm64")
        return "aarch64";
    return machine;
}

}  // namespace

nlohmann::ordered_json os_info() {
    // Zeroed first, so the fields read as empty strings if uname fails.
    utsname names{};
    uname(&names);
    const std::string locale = locale_tag();
    return {{"os_type", "linux"},
            {"platform", "linux"},
            {"family", "unix"},
            {"version", names.release},
            {"arch", arch_name(names.machine)},
            {"exe_extension", ""},
            {"eol", "\n"},
            {"locale", locale.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(locale)}};
}

}  // namespace velmora::shell::plugins
