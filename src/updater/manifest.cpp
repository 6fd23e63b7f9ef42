/*
 * Turns the text of an update manifest into an UpdateManifest, decides whether it offers something
 * newer for one target, and checks that the package's signature names that same version. The
 * functions keep no state and pass failures back as error results. They belong in this order:
 * parse_manifest, choose_update, then check_signed_version. The last one verifies no signature
 * itself, so its trusted comment must come from a Signature that verify_file has already accepted.
 */
#include "updater/manifest.hpp"

#include "context/app_config.hpp"
#include "jsonio/bounded_parse.hpp"

namespace velmora::updater {
namespace {

// A missing key and a value of another type look alike: a numeric "notes" is dropped silently,
// while a numeric "version" is reported as no version.
std::optional<std::string> optional_text(const nlohmann::ordered_json& json, const char* key) {
    auto found = json.find(key);
    if (found == json.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

Result<PlatformEntry> parse_entry(const std::string& name, const nlohmann::ordered_json& json) {
    const auto url = json.is_object() ? optional_text(json, "url") : std::nullopt;
    const auto signature = json.is_object() ? optional_text(json, "signature") : std::nullopt;
    if (!url || !signature) {
        return error("the update manifest's entry \"" + name + "\" needs a url and a signature");
    }
    return PlatformEntry{*url, *signature};
}

}  // namespace

Result<UpdateManifest> parse_manifest(const std::string& text) {
    auto read = jsonio::parse_bounded_ordered(text);
    // This must come before the general check, which would report text nested too deeply as not
    // being a JSON object.
    if (!read && read.error() == jsonio::too_deep_error()) {
        return error("the update manifest cannot be read: " + read.error());
    }
    if (!read || !read->is_object()) {
        return error("the update manifest is not a JSON object");
    }
    auto& json = *read;
    UpdateManifest manifest;
    auto version = optional_text(json, "version");
    if (!version) {
        return error("the update manifest has no version");
    }
    manifest.version = *version;
    manifest.notes = optional_text(json, "notes");
    manifest.pub_date = optional_text(json, "pub_date");
    if (auto platforms = json.find("platforms"); platforms != json.end()) {
        if (!platforms->is_object()) {
            return error("the update manifest's platforms are not an object");
        }
        // Every entry is parsed, not just the one for this target, so one incomplete entry fails
        // the whole manifest.
        for (const auto& [name, entry] : platforms->items()) {
            auto parsed = parse_entry(name, entry);
            if (!parsed) {
                return error(parsed.error());
            }
            manifest.platforms.emplace(name, std::move(parsed).value());
        }
    }
    // This comes last because `json` refers into `read`, and the move empties what the lookups
    // above depend on.
    manifest.raw = std::move(json);
    return manifest;
}

Result<std::optional<Update>> choose_update(const UpdateManifest& manifest,
                                            const std::string& current_version,
                                            const std::string& target) {
    auto offered = context::parse_semver(manifest.version);
    if (!offered) {
        return error("the update manifest's version is not valid: " + offered.error());
    }
    auto current = context::parse_semver(current_version);
    if (!current) {
        return error("the running version is not valid: " + current.error());
    }
    // An equal or older version is a success with an empty optional, and it returns before the
    // target lookup. With 1.4.0 running, a manifest offering 1.4.0 thus needs no entry for the
    // target.
    if (context::compare_semver(*offered, *current) <= 0) {
        return std::optional<Update>();
    }
    auto entry = manifest.platforms.find(target);
    if (entry == manifest.platforms.end()) {
        return error("the update manifest has no entry for target \"" + target + "\"");
    }
    return std::optional<Update>(Update{current_version, manifest.version, manifest.pub_date,
                                        manifest.notes, entry->second, manifest.raw});
}

Status check_signed_version(std::string_view trusted_comment, const std::string& offered,
                            const std::string& current_version) {
    if (!trusted_comment.starts_with(kSignedNamePrefix)) {
        return error("the update signature's trusted comment names no version (expected \"" +
                     std::string(kSignedNamePrefix) + offered + "\")");
    }
    // For "velmora 1.4.0" the eight-character prefix is cut and "1.4.0" remains. Anything after
    // the version stays in the string and fails the exact comparison below.
    const std::string signed_version(trusted_comment.substr(kSignedNamePrefix.size()));
    if (signed_version != offered) {
        return error("the update package is signed as version " + signed_version +
                     ", not the offered " + offered);
    }
    auto version = context::parse_semver(signed_version);
    auto current = context::parse_semver(current_version);
    // A version that does not parse counts as not newer, so the package is refused.
    if (!version || !current || context::compare_semver(*version, *current) <= 0) {
        return error("the update package's signed version " + signed_version +
                     " is not newer than the running " + current_version);
    }
    return {};
}

}  // namespace velmora::updater
