/*
 * Assembles the build-time configuration as plain values and answers look-ups on it. build_config
 * fills an AppConfig, storing plugin settings as JSON under the plugin's name, and
 * build_package_info then turns its version text into a SemVer. The window and plugin look-ups
 * read what build_config stored, so a name such as "deep-link" must be the same on both sides.
 * Version parsing is strict and reports malformed text through Result.
 */
#include "context/app_config.hpp"

#include <charconv>

#include "context/app_dirs.hpp"
#include "context/build_settings.hpp"
#include "version/version.hpp"

namespace velmora::context {
namespace {

Result<unsigned> parse_number(std::string_view text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit and flags overflow, so the whole text must have been
    // consumed: "12" gives 12, while "", "12a" and "01" are errors. A lone "0" is accepted.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        (text.size() > 1 && text[0] == '0')) {
        return error("invalid version number '" + std::string(text) + "'");
    }
    return value;
}

nlohmann::ordered_json deep_link_settings() {
    nlohmann::ordered_json mobile = nlohmann::ordered_json::array();
    for (const char* host : kMobileLinkHosts) {
        mobile.push_back({{"host", host}});
    }
    return {{"desktop", {{"schemes", {"velmora"}}}}, {"mobile", mobile}};
}

nlohmann::ordered_json updater_settings() {
    return {{"endpoints", {std::string(kUpdaterEndpoint)}},
            {"pubkey", std::string(kUpdaterPubkey)}};
}

}  // namespace

Result<SemVer> parse_semver(const std::string& text) {
    std::string_view rest = text;
    // Build metadata is cut first, since it may itself hold a '-': "1.2.3+a-b" must not yield a
    // pre-release. "1.2.3-rc.1+5" leaves pre "rc.1" and rest "1.2.3", so dots in the pre-release
    // do not reach the loop below.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        rest = rest.substr(0, plus);
    }
    SemVer version;
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        version.pre = std::string(rest.substr(dash + 1));
        rest = rest.substr(0, dash);
    }
    unsigned* parts[] = {&version.major, &version.minor, &version.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = rest.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) {
            return error("invalid semantic version '" + text + "'");
        }
        auto number = parse_number(rest.substr(0, dot));
        if (!number) {
            return error("invalid semantic version '" + text + "': " + number.error());
        }
        *parts[i] = *number;
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
    return version;
}

int compare_semver(const SemVer& a, const SemVer& b) {
    auto cmp = [](unsigned x, unsigned y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (int c = cmp(a.major, b.major); c != 0)
        return c;
    if (int c = cmp(a.minor, b.minor); c != 0)
        return c;
    if (int c = cmp(a.patch, b.patch); c != 0)
        return c;
    // A pre-release sorts before its release; between two, plain text order.
    if (a.pre == b.pre)
        return 0;
    if (a.pre.empty())
        return 1;
    if (b.pre.empty())
        return -1;
    return a.pre < b.pre ? -1 : 1;
}

// The pointer leads into the windows vector, so it holds until that vector changes or the config
// goes away; nullptr when no label matches.
const WindowConfig* AppConfig::window(const std::string& label) const {
    for (const auto& window : windows) {
        if (window.label == label) {
            return &window;
        }
    }
    return nullptr;
}

nlohmann::ordered_json AppConfig::plugin_config(const std::string& name) const {
    auto found = plugins.find(name);
    return found == plugins.end() ? nlohmann::ordered_json() : found->second;
}

std::vector<std::string> AppConfig::deep_link_schemes() const {
    std::vector<std::string> schemes;
    // A missing plugin gives null JSON, for which contains() is false, so the result is then an
    // empty list.
    auto settings = plugin_config("deep-link");
    if (settings.contains("desktop") && settings["desktop"].contains("schemes")) {
        for (const auto& scheme : settings["desktop"]["schemes"]) {
            schemes.push_back(scheme.get<std::string>());
        }
    }
    return schemes;
}

Result<AppConfig> build_config() {
    AppConfig config;
    config.product_name = "Velmora";
    config.version = std::string(kVersion);
    config.identifier = std::string(kIdentifier);

    WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    main.title = config.product_name;
    main.width = 1280;
    main.height = 720;
    main.min_width = 800;
    main.min_height = 480;
    config.windows.push_back(main);

    config.dev_url = DevServer{"http", "localhost", 3001, "/"};
    config.frontend_dist = "../dist";
    config.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico",    "icons/icon.png"};
    config.plugins.emplace("deep-link", deep_link_settings());
    config.plugins.emplace("updater", updater_settings());
    return config;
}

Result<PackageInfo> build_package_info(const AppConfig& config) {
    auto version = parse_semver(config.version);
    if (!version) {
        return error(version.error());
    }
    // Filled by position, in the order PackageInfo declares its fields; the product name serves as
    // both name and crate_name.
    return PackageInfo{config.product_name, *version, "velmora", "Velmora Native App",
                       config.product_name};
}

}  // namespace velmora::context
