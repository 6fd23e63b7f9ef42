/*
 * Checks the rules the shell's plugins apply to input from outside: which addresses may be opened,
 * which launch arguments are deep links, what counts as a sign-in link, and which numbers a
 * command accepts. A sign-in runs through three of these pieces: the link is picked from the
 * arguments, read for its state, and that state is then taken from the ones this run handed out.
 * Refusals are compared word for word, since the texts are part of the behaviour. Time is passed
 * in as an argument, so nothing here sleeps.
 */
#include <gtest/gtest.h>

#include <optional>

#include "context/acl.hpp"
#include "shell/plugins/plugins.hpp"

namespace velmora::shell::plugins {
namespace {

TEST(OpenerTest, OpensOnlyWebMailPhoneAndLocalHttp) {
    // The patterns come from the application's own authority, so the cases test the rules in use
    // and not a list made for the test.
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
    // An empty pattern list permits nothing, not even https.
    EXPECT_FALSE(check_open_url("https://example.com/", {}).ok());
}

TEST(DeepLinkTest, TakesTheSchemeUrlsOfALaunch) {
    const std::vector<std::string> args = {"/usr/bin/velmora",          "--automation",
                                           "velmora://auth?app_code=1", "VELMORA://x",
                                           "velmoraish://no",           "https://velmora.example"};
    // The scheme is compared without regard to case but the link is returned as it was written. It
    // must match whole: "velmoraish" merely starts with the same letters.
    EXPECT_EQ(deep_links_in(args, {"velmora"}),
              (std::vector<std::string>{"velmora://auth?app_code=1", "VELMORA://x"}));
    // The first argument is the program's path and is skipped even when it looks like a link.
    EXPECT_TRUE(deep_links_in({"velmora://first-arg-is-the-program"}, {"velmora"}).empty());
}

TEST(DeepLinkTest, ASignInLinkIsTheAuthHostWithoutPathCarryingAState) {
    struct Case {
        const char* url;
        const char* state;
        const char* refusal;
    };
    // A link yields either a state or a refusal, with the other left empty. A lone slash after the
    // host counts as no path, and the state is percent-decoded: "a%2Bb" becomes "a+b". An empty
    // state is treated like a missing one.
    for (const auto& c : std::vector<Case>{
             {"velmora://auth?app_code=1&state=abc", "abc", ""},
             {"velmora://auth/?errorMessage=No%20way&state=a%2Bb", "a+b", ""},
             {"VELMORA://auth?state=x&app_code=1", "x", ""},
             {"velmora://evil?app_code=1&state=abc", "", "not the sign-in address"},
             {"velmora://auth/session?app_code=1&state=abc", "", "not the sign-in address"},
             {"velmora://auth:8787?app_code=1&state=abc", "", "not the sign-in address"},
             {"velmora://me@auth?app_code=1&state=abc", "", "not the sign-in address"},
             {"velmora:auth?app_code=1&state=abc", "", "not the sign-in address"},
             {"velmora://auth?app_code=1", "", "it carries no state"},
             {"velmora://auth?app_code=1&state=", "", "it carries no state"},
             {"velmora://auth", "", "it carries no state"},
             {"velmora://%zz", "", "not a link"},
         }) {
        const auto link = read_sign_in_link(c.url);
        EXPECT_EQ(link.state, c.state) << c.url;
        EXPECT_EQ(link.refusal, c.refusal) << c.url;
    }
}

TEST(DeepLinkTest, AStateIsRandomTakenOnceAndExpires) {
    SignInStates states;
    // An arbitrary point in time; later moments are made by adding to it.
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    const auto first = states.begin(start);
    const auto second = states.begin(start);
    EXPECT_EQ(first.size(), 64u);
    EXPECT_NE(first, second);
    EXPECT_FALSE(states.take("not-made-here", start));
    EXPECT_TRUE(states.take(first, start + std::chrono::minutes(4)));
    EXPECT_FALSE(states.take(first, start + std::chrono::minutes(4)));              // used
    // The end is exclusive: at an age of exactly kSignInStateLifetime the state is refused. It was
    // never taken before, so age is the only reason.
    EXPECT_FALSE(states.take(second, start + SignInStates::kSignInStateLifetime));  // expired

    // Another run's states are of another object: none of them matches.
    SignInStates other_run;
    const auto theirs = other_run.begin(start);
    EXPECT_FALSE(states.take(theirs, start));

    // Only the last few sign-ins stay open.
    std::vector<std::string> made;
    // One more than may stay open: the last begin pushes out the oldest of these, made.front(),
    // while the newest remains.
    for (std::size_t i = 0; i < SignInStates::kMaxOpen + 1; ++i) {
        made.push_back(states.begin(start));
    }
    EXPECT_FALSE(states.take(made.front(), start));
    EXPECT_TRUE(states.take(made.back(), start));
}

TEST(ArgsTest, NumbersFromThePageAreCheckedInTheirOwnType) {
    struct Case {
        nlohmann::json args;
        std::optional<std::int64_t> level;  // nullopt: refused
    };
    // A missing level gives the default 3, but one that is present and null is refused. 1e300 does
    // not fit a 64-bit integer, and 18446744073709551615 would turn into -1 if it were read as
    // signed, so the range has to be checked before any conversion.
    for (const auto& c : std::vector<Case>{
             {{{"level", 1}}, 1},
             {{{"level", 5}}, 5},
             {nlohmann::json::object(), 3},
             {{{"level", 0}}, std::nullopt},
             {{{"level", 6}}, std::nullopt},
             {{{"level", -1}}, std::nullopt},
             {{{"level", 1e300}}, std::nullopt},
             {{{"level", -1e300}}, std::nullopt},
             {{{"level", 2.5}}, std::nullopt},
             {{{"level", 18446744073709551615ull}}, std::nullopt},
             {{{"level", "3"}}, std::nullopt},
             {{{"level", nullptr}}, std::nullopt},
             {nlohmann::json::array(), std::nullopt},
         }) {
        auto level = integer_arg(c.args, "level", "log", 1, 5, 3);
        if (c.level) {
            ASSERT_TRUE(level.ok()) << c.args << ": " << level.error();
            EXPECT_EQ(*level, *c.level) << c.args;
        } else {
            ASSERT_FALSE(level.ok()) << c.args;
            EXPECT_EQ(level.error(),
                      "invalid args `level` for command `log`: expected an integer from 1 to 5");
        }
    }
    // 4294967295 is 2^32 - 1, the largest accepted value. 4294967297 is 2^32 + 1 and would become
    // 1 if it were cut to 32 bits, which is why it must be refused.
    EXPECT_EQ(*number_arg({{"rid", 4294967295ull}}, "rid", "close"), 4294967295ull);
    for (const nlohmann::json& args : {nlohmann::json{{"rid", 4294967297ull}},
                                       nlohmann::json{{"rid", -1}}, nlohmann::json{{"rid", 1.5}}}) {
        auto rid = number_arg(args, "rid", "close");
        ASSERT_FALSE(rid.ok()) << args;
        EXPECT_EQ(rid.error(),
                  "invalid args `rid` for command `close`: expected a non-negative integer below "
                  "2^32");
    }
}

}  // namespace
}  // namespace velmora::shell::plugins
