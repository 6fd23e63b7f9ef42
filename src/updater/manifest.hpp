#pragma once
// The update manifest ("latest.json") and the choice of an update from it.

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace velmora::updater {

// The manifest entry this build installs from: operating system and
// architecture joined by a hyphen.
inline constexpr const char* kTarget = "linux-x86_64";

struct PlatformEntry {
    std::string url;        // the package
    std::string signature;  // base64 of its minisign signature file
};

struct UpdateManifest {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::map<std::string, PlatformEntry> platforms;
    nlohmann::ordered_json raw;
};

// An update that is newer than the running program.
struct Update {
    std::string current_version;
    std::string version;
    std::optional<std::string> date;
    std::optional<std::string> notes;
    PlatformEntry package;
    nlohmann::ordered_json raw;
};

Result<UpdateManifest> parse_manifest(const std::string& text);

// No update unless the manifest's version is greater, in semantic-version
// order, than `current_version`; a greater version without an entry for
// `target` is an error.
Result<std::optional<Update>> choose_update(const UpdateManifest& manifest,
                                            const std::string& current_version,
                                            const std::string& target = kTarget);

}  // namespace velmora::updater
