/*
 * Pins the configuration delivered by build_context and the rules for parsing and ordering
 * semantic versions. The configuration is compared with literal values, so a change of version,
 * window size or deep-link scheme has to be repeated here.
 */
#include "context/app_config.hpp"

#include <gtest/gtest.h>

#include "context/app_context.hpp"

namespace velmora::context {
namespace {

TEST(AppConfigTest, HoldsTheWindowIdentityAndPluginSettings) {
    auto context = build_context();
    ASSERT_TRUE(context.ok()) << context.error();
    const AppConfig& config = context->config;
    EXPECT_EQ(config.product_name, "Velmora");
    EXPECT_EQ(config.version, "1.14.0");
    EXPECT_EQ(config.identifier, "com.velmoraapp");
    ASSERT_EQ(config.windows.size(), 1u);
    const WindowConfig* main = config.window("main");
    // The lookup returns a pointer, so the test must stop on null before it reads the fields.
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->title, "Velmora");
    EXPECT_EQ(main->url, "index.html");
    EXPECT_EQ(main->width, 1280);
    EXPECT_EQ(main->height, 720);
    EXPECT_EQ(main->min_width, 800);
    EXPECT_EQ(main->min_height, 480);
    EXPECT_FALSE(main->max_width.has_value());
    EXPECT_EQ(config.deep_link_schemes(), std::vector<std::string>{"velmora"});
    EXPECT_EQ(config.plugin_config("deep-link")["mobile"].size(), 3u);
    const auto updater = config.plugin_config("updater");
    ASSERT_EQ(updater["endpoints"].size(), 1u);
    // Only the scheme and the file name of the endpoint are pinned, so its host can change without
    // touching this test.
    EXPECT_TRUE(updater["endpoints"][0].get<std::string>().starts_with("https://"));
    EXPECT_TRUE(updater["endpoints"][0].get<std::string>().ends_with("/latest.json"));
    // A plugin without settings yields a JSON null, not an error.
    EXPECT_TRUE(config.plugin_config("store").is_null());
    EXPECT_EQ(context->package.name, "Velmora");
    EXPECT_EQ(context->package.version, (SemVer{1, 14, 0, ""}));
    EXPECT_EQ(context->package.description, "Velmora Native App");
}

TEST(AppConfigTest, OrdersSemanticVersions) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // A pre-release sorts below its release and build metadata does not count. 1.13.9 stays below
    // 1.14.0 because the minor number decides before the patch. The result must be exactly -1, 0
    // or 1, not just have the right sign.
    for (const auto& c : std::vector<Case>{{"1.14.0", "1.14.0", 0},
                                           {"1.14.1", "1.14.0", 1},
                                           {"1.13.9", "1.14.0", -1},
                                           {"2.0.0", "1.99.99", 1},
                                           {"1.14.0-beta.1", "1.14.0", -1},
                                           {"1.14.0+build.5", "1.14.0", 0}}) {
        auto a = parse_semver(c.a);
        auto b = parse_semver(c.b);
        ASSERT_TRUE(a.ok() && b.ok()) << c.a << " " << c.b;
        EXPECT_EQ(compare_semver(*a, *b), c.order) << c.a << " vs " << c.b;
    }
    // Refused are an empty text, fewer or more than three numbers, a part that is not a number,
    // and a leading zero as in 01.2.3.
    for (const char* bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1.2.3.4"}) {
        EXPECT_FALSE(parse_semver(bad).ok()) << bad;
    }
}

}  // namespace
}  // namespace velmora::context
