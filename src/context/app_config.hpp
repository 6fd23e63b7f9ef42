#pragma once
// The program's configuration, fixed at build time: identity, the one window,
// the page's location, plugin settings and package information.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace velmora::context {

struct SemVer {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    std::string pre;  // pre-release text after '-', empty when none

    friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Parses "MAJOR.MINOR.PATCH[-pre][+build]" (build metadata is dropped).
Result<SemVer> parse_semver(const std::string& text);
// Semantic-version order: -1, 0 or 1.
int compare_semver(const SemVer& a, const SemVer& b);

struct WindowConfig {
    std::string label;
    bool create = true;
    std::string url;
    std::string title;
    double width = 0;
    double height = 0;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
};

struct DevServer {
    std::string scheme;
    std::string host;
    int port = 0;
    std::string path;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string crate_name;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    DevServer dev_url;
    std::string frontend_dist;
    std::vector<std::string> icons;
    // Plugin name -> its settings; only "deep-link" and "updater" have any.
    std::map<std::string, nlohmann::ordered_json> plugins;

    const WindowConfig* window(const std::string& label) const;
    // The settings of one plugin, or null JSON when it has none.
    nlohmann::ordered_json plugin_config(const std::string& name) const;
    // The desktop deep-link schemes ("velmora").
    std::vector<std::string> deep_link_schemes() const;
};

Result<AppConfig> build_config();
Result<PackageInfo> build_package_info(const AppConfig& config);

}  // namespace velmora::context
