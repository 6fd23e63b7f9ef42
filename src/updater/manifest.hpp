#pragma once
// The update manifest ("latest.json") and the choice of an update from it.

#include <map>
#include <optional>
#include <string>
#include <string_view>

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

// The publishing recipe signs "velmora <version>" as the trusted comment.
inline constexpr std::string_view kSignedNamePrefix = "velmora ";

// A package is accepted only when its signed trusted comment names the
// version the manifest offers, and that version is newer than the running
// one: an old, correctly signed package offered under a higher manifest
// version would otherwise go back (and update and restart for ever).
Status check_signed_version(std::string_view trusted_comment, const std::string& offered,
                            const std::string& current_version);

}  // namespace velmora::updater
