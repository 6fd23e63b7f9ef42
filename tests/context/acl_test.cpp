/*
 * Checks the authority that build_authority assembles: which plugin commands a caller may run and
 * which scopes come with them. Each test builds its own authority, so the tests do not depend on
 * one another.
 */
#include "context/acl.hpp"

#include <gtest/gtest.h>

namespace velmora::context {
namespace {

const Caller kMain{"main", "main", ExecutionContext::Local};

// The exact count makes a net change in the number of grants fail here, even for commands that the
// loop does not sample.
TEST(AclTest, GrantsTheDefaultSetsToWindowMain) {
    auto authority = build_authority().value();
    EXPECT_EQ(authority.allowed().size(), 127u);
    EXPECT_TRUE(authority.denied().empty());
    for (const char* allowed :
         {"plugin:app|version", "plugin:event|listen", "plugin:event|unlisten",
          "plugin:opener|open_url", "plugin:process|restart", "plugin:resources|close",
          "plugin:log|file_problem", "plugin:store|load", "plugin:store|get_store",
          "plugin:store|values", "plugin:updater|download_and_install", "plugin:os|version",
          "plugin:fs|read_file", "plugin:deep-link|begin_sign_in"}) {
        EXPECT_TRUE(authority.check(allowed, kMain).ok()) << allowed;
    }
}

TEST(AclTest, RefusesWhatIsNotGranted) {
    auto authority = build_authority().value();
    struct Case {
        std::string command;
        Caller caller;
    };
    // The first three rows keep the main caller and vary the command. The last two take a command
    // that main is granted and vary the window or the context, so only the caller can explain the
    // refusal.
    for (const auto& c : std::vector<Case>{
             {"plugin:process|exit", kMain},
             {"plugin:os|hostname", kMain},
             {"plugin:shell|execute", kMain},
             {"plugin:app|version", {"other", "other", ExecutionContext::Local}},
             {"plugin:app|version", {"main", "main", ExecutionContext::Remote}},
         }) {
        auto checked = authority.check(c.command, c.caller);
        ASSERT_FALSE(checked.ok()) << c.command << " from " << c.caller.window;
        EXPECT_EQ(checked.error(), "Command " + c.command + " not allowed by ACL");
    }
}

TEST(AclTest, CarriesTheOpenerAndFileSystemScopes) {
    auto authority = build_authority().value();
    // Comparing whole vectors pins the order of the patterns as well as their content.
    EXPECT_EQ(authority.scope("opener").allow,
              (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
    EXPECT_TRUE(authority.scope("fs").allow.empty());
}

}  // namespace
}  // namespace velmora::context
