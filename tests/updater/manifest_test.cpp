/*
 * Checks how manifest text turns into an offered update, and how a package's signed comment is
 * held against that offer. Text runs through parse_manifest and then choose_update with 1.14.0 as
 * the running version, so an error, an empty result and an offer stay three separate outcomes.
 * check_signed_version is tested alone on plain strings; no package is verified here. The tests
 * share no state and can run in any order.
 */
#include "updater/manifest.hpp"

#include <gtest/gtest.h>

#include "updater/update_fixtures.hpp"

namespace velmora::updater {
namespace {

// Errors of both steps come back through the same Result, so a test need not know which step
// refused. A manifest that is fine but not newer is a success holding an empty optional.
Result<std::optional<Update>> offer(const std::string& manifest_text) {
    auto manifest = parse_manifest(manifest_text);
    if (!manifest) {
        return error(manifest.error());
    }
    return choose_update(*manifest, "1.14.0");
}

TEST(ManifestTest, OffersOnlyAGreaterSemanticVersionThanTheRunningOne) {
    struct Case {
        std::string version;
        bool offered;
    };
    // The rows follow semantic version precedence: a pre-release ranks below its release, so
    // 1.14.0-rc.1 is older, and build metadata does not count, so 1.14.0+build.7 is equal. 1.100.0
    // catches a comparison by text, where "100" would sort before "14".
    for (const auto& c : std::vector<Case>{{"1.14.0", false},
                                           {"1.13.9", false},
                                           {"0.99.99", false},
                                           {"1.14.0-rc.1", false},
                                           {"1.14.0+build.7", false},
                                           {"1.14.1", true},
                                           {"1.15.0-beta", true},
                                           {"1.100.0", true},
                                           {"2.0.0", true}}) {
        auto update = offer(testing::manifest_json(c.version, "https://u.example/v", "c2ln"));
        // Has to stop the test here: the lines below look inside the result, which holds no
        // optional when the call failed.
        ASSERT_TRUE(update.ok()) << c.version << ": " << update.error();
        EXPECT_EQ(update->has_value(), c.offered) << c.version;
        if (c.offered) {
            EXPECT_EQ((*update)->version, c.version);
            EXPECT_EQ((*update)->current_version, "1.14.0");
            EXPECT_EQ((*update)->package.url, "https://u.example/v");
            EXPECT_EQ((*update)->package.signature, "c2ln");
            EXPECT_EQ((*update)->notes, "Fixes and improvements");
            EXPECT_EQ((*update)->date, "2026-12-01T10:00:00Z");
        }
    }
}

TEST(ManifestTest, AGreaterVersionWithoutThisTargetFailsTheCheck) {
    auto other = testing::manifest_json("1.14.1", "https://u.example/v", "c2ln", "darwin-x86_64");
    auto failed = offer(other);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "the update manifest has no entry for target \"linux-x86_64\"");
    // Not newer: no update, whatever the entries.
    auto same =
        offer(testing::manifest_json("1.14.0", "https://u.example/v", "c2ln", "darwin-x86_64"));
    // Together with the case above, this pins the order: the version is compared before the
    // target's entry is looked up. The same foreign entry is an error at 1.14.1 and plain "no
    // update" at 1.14.0.
    ASSERT_TRUE(same.ok());
    EXPECT_FALSE(same->has_value());
}

TEST(ManifestTest, ThePackagesSignedCommentMustNameTheOfferedNewerVersion) {
    struct Case {
        const char* comment;
        const char* offered;
        std::string error;  // empty: accepted
    };
    // The match with the offer is checked before the age: 1.13.0 offered as 1.14.1 is reported as
    // a mismatch although it is also older than 1.14.0. Everything after "velmora " counts as the
    // version, so a trailing space is enough to differ. Where both agree, as with "x", the version
    // must still be newer than the running one.
    for (const auto& c : std::vector<Case>{
             {"velmora 1.14.1", "1.14.1", ""},
             {"velmora 2.0.0-rc.1", "2.0.0-rc.1", ""},
             {"velmora 1.13.0", "1.14.1",
              "the update package is signed as version 1.13.0, not the offered 1.14.1"},
             {"velmora 1.14.1 ", "1.14.1",
              "the update package is signed as version 1.14.1 , not the offered 1.14.1"},
             {"velmora 1.14.0", "1.14.0",
              "the update package's signed version 1.14.0 is not newer than the running 1.14.0"},
             {"velmora 1.2.0", "1.2.0",
              "the update package's signed version 1.2.0 is not newer than the running 1.14.0"},
             {"velmora x", "x",
              "the update package's signed version x is not newer than the running 1.14.0"},
             {"timestamp:1700000000\tfile:velmora", "1.14.1",
              "the update signature's trusted comment names no version (expected \"velmora "
              "1.14.1\")"},
             {"", "1.14.1",
              "the update signature's trusted comment names no version (expected \"velmora "
              "1.14.1\")"},
         }) {
        auto checked = check_signed_version(c.comment, c.offered, "1.14.0");
        if (c.error.empty()) {
            EXPECT_TRUE(checked.ok()) << c.comment << ": " << checked.error();
        } else {
            ASSERT_FALSE(checked.ok()) << c.comment;
            EXPECT_EQ(checked.error(), c.error) << c.comment;
        }
    }
}

TEST(ManifestTest, RefusesManifestsItCannotRead) {
    // Where the version is valid it is 1.15.0, above 1.14.0, so a "not newer" result cannot hide
    // the expected error. "[1]" is valid JSON but no object and shares its message with "<html>",
    // which is no JSON. The last row nests 100,000 arrays in the notes and must end at the limit
    // of 64 levels with an error, not by exhausting the stack.
    for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
             {"<html>", "the update manifest is not a JSON object"},
             {"[1]", "the update manifest is not a JSON object"},
             {R"({"platforms":{}})", "the update manifest has no version"},
             {R"({"version":"1.15","platforms":{}})",
              "the update manifest's version is not valid: invalid semantic version '1.15'"},
             {R"({"version":"1.15.0","platforms":[]})",
              "the update manifest's platforms are not an object"},
             {R"({"version":"1.15.0","platforms":{"linux-x86_64":{"url":"https://x"}}})",
              "the update manifest's entry \"linux-x86_64\" needs a url and a signature"},
             {R"({"version":"1.15.0","notes":)" + std::string(100000, '[') +
                  std::string(100000, ']') + "}",
              "the update manifest cannot be read: JSON nested deeper than 64 levels"},
         }) {
        auto result = offer(text);
        ASSERT_FALSE(result.ok()) << text;
        EXPECT_EQ(result.error(), message) << text;
    }
}

}  // namespace
}  // namespace velmora::updater
