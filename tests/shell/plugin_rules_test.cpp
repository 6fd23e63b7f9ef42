#include <gtest/gtest.h>

#include "context/acl.hpp"
#include "shell/plugins/plugins.hpp"

namespace velmora::shell::plugins {
namespace {

TEST(OpenerTest, OpensOnlyWebMailPhoneAndLocalHttp) {
    const auto patterns = context::build_authority().value().scope("opener").allow;
    for (const char* allowed :
         {"https://velmora.example/sign-in?x=1", "mailto:hello@velmora.example", "tel:+4420123456",
          "http://localhost:3001/", "http://127.0.0.1/cb", "http://[::1]:8080/"}) {
        EXPECT_TRUE(check_open_url(allowed, patterns).ok()) << allowed;
    }
    for (const char* refused : {"file:///etc/passwd", "http://example.com/", "http://10.0.0.1/",
                                "javascript:alert(1)", "ftp://example.com/", "velmora://auth",
                                "https://", "smb://host/share", "https://example.com/\nx"}) {
        auto checked = check_open_url(refused, patterns);
        ASSERT_FALSE(checked.ok()) << refused;
        EXPECT_EQ(checked.error(), std::string("Not allowed to open url ") + refused);
    }
    EXPECT_FALSE(check_open_url("https://example.com/", {}).ok());
}

TEST(DeepLinkTest, TakesTheSchemeUrlsOfALaunch) {
    const std::vector<std::string> args = {"/usr/bin/velmora",          "--automation",
                                           "velmora://auth?app_code=1", "VELMORA://x",
                                           "velmoraish://no",           "https://velmora.example"};
    EXPECT_EQ(deep_links_in(args, {"velmora"}),
              (std::vector<std::string>{"velmora://auth?app_code=1", "VELMORA://x"}));
    EXPECT_TRUE(deep_links_in({"velmora://first-arg-is-the-program"}, {"velmora"}).empty());
}

}  // namespace
}  // namespace velmora::shell::plugins
