/*
 * Checks the path of a call from the page: its text is parsed into origin, token, command and
 * arguments, the bridge compares origin and token with its own, consults the authority, and passes
 * the call to a plugin command or the native handler. The fixture sends calls that are already
 * parsed and expects an answer by the time handle returns; the message tests cover the parsing
 * alone. The two meet in the origin: the parser rewrites it for anything but the window's own top
 * frame, so it no longer equals the one the bridge expects. The last tests cover the content
 * policy and the origin helper both in terms of scheme, host and port.
 */
#include "shell/ipc_bridge.hpp"
#include "shell/content_policy.hpp"

#include <optional>

#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

constexpr const char* kOrigin = "velmora-app://localhost";

class IpcBridgeTest : public ::testing::Test {
  protected:
    IpcBridgeTest()
        : authority_(context::build_authority().value()),
          bridge_(authority_, kOrigin, "secret",
                  {"main", "main", context::ExecutionContext::Local}) {}

    // Sends one call and answers what the page would receive.
    Answer call(const std::string& cmd, nlohmann::json args = nlohmann::json::object(),
                const std::string& origin = kOrigin, const std::string& token = "secret") {
        // Filled through the reply callback, which refers to this local, so the handler has to
        // answer before handle returns. An empty value fails the test and becomes the error
        // "unanswered", so callers can still read a result.
        std::optional<Answer> got;
        bridge_.handle({origin, token, cmd, std::move(args)},
                       Reply([&](Answer a) { got.emplace(std::move(a)); }));
        EXPECT_TRUE(got.has_value()) << cmd << " was not answered";
        return got ? std::move(*got) : Answer(error("unanswered"));
    }

    // Declared before bridge_ because members are built in this order and the bridge is
    // constructed from this one.
    context::Authority authority_;
    IpcBridge bridge_;
};

TEST_F(IpcBridgeTest, RoutesPluginAndNativeCommands) {
    bridge_.add_plugin_command("plugin:app|version",
                               [](const nlohmann::json&, const Reply& r) { r.resolve("1.14.0"); });
    std::string seen;
    // The native handler receives the whole argument object and picks "params" out itself; the
    // bridge does not unwrap it.
    bridge_.set_command_handler([&](const std::string& name, nlohmann::json args, const Reply& r) {
        seen = name;
        r.resolve(args["params"]);
    });
    EXPECT_EQ(call("plugin:app|version").value(), "1.14.0");
    EXPECT_EQ(call("play", {{"params", {{"zoneId", "z"}}}}).value(),
              nlohmann::ordered_json({{"zoneId", "z"}}));
    EXPECT_EQ(seen, "play");
}

TEST_F(IpcBridgeTest, RefusesWithTheSystemTexts) {
    struct Case {
        std::string cmd;
        std::string origin;
        std::string token;
        std::string text;
    };
    // No command is registered in this test. The ACL case still differs from the two "not found"
    // cases, and the last two are refused for their sender before any lookup of the command. A
    // wrong token gives the same text as a wrong origin.
    for (const auto& c : std::vector<Case>{
             {"plugin:process|exit", kOrigin, "secret",
              "Command plugin:process|exit not allowed by ACL"},
             {"plugin:updater|check", kOrigin, "secret", "Command plugin:updater|check not found"},
             {"get_speakers", kOrigin, "secret", "Command get_speakers not found"},
             {"plugin:app|version", "https://evil.example", "secret",
              "IPC from origin https://evil.example is not allowed"},
             {"plugin:app|version", kOrigin, "guess",
              "IPC from origin velmora-app://localhost is not allowed"},
         }) {
        auto answer = call(c.cmd, nlohmann::json::object(), c.origin, c.token);
        ASSERT_FALSE(answer.ok()) << c.cmd;
        EXPECT_EQ(answer.error(), c.text);
    }
}

TEST_F(IpcBridgeTest, AnUnansweredCallIsRejectedNotLost) {
    bridge_.set_command_handler([](const std::string&, nlohmann::json, const Reply&) {});
    EXPECT_EQ(call("load").error(), "the command ended without an answer");
}

TEST_F(IpcBridgeTest, OnlyTheFirstAnswerCounts) {
    bridge_.set_command_handler([](const std::string&, nlohmann::json, const Reply& r) {
        // A second delivery would overwrite the stored answer in call(), so reading 1 afterwards
        // shows that the rejection was dropped.
        r.resolve(1);
        r.reject("late");
    });
    EXPECT_EQ(call("pause").value(), 1);
}

TEST(IpcMessageTest, ReadsACallAndRefusesWhatIsNotOne) {
    auto call =
        parse_ipc_message(R"({"cmd":"play","token":"secret","args":{"params":{"zoneId":"z"}},)"
                          R"("frame":{"origin":"velmora-app://localhost","top":true}})",
                          kOrigin);
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->origin, kOrigin);
    EXPECT_EQ(call->token, "secret");
    EXPECT_EQ(call->cmd, "play");
    EXPECT_EQ(call->args, nlohmann::json({{"params", {{"zoneId", "z"}}}}));

    // Only cmd is required: missing arguments become an empty object and a missing token an empty
    // string.
    auto bare = parse_ipc_message(R"({"cmd":"get_speakers"})", kOrigin);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->args, nlohmann::json::object());
    EXPECT_EQ(bare->token, "");

    for (const char* text :
         {"", "{", "[]", R"({"cmd":1})", R"({"args":{}})", R"({"cmd":"play","token":7})"}) {
        // Two outcomes pass: the text is refused as malformed, or it is accepted with an empty
        // token, which cannot match the bridge's "secret".
        auto refused = parse_ipc_message(text, kOrigin);
        if (refused) {
            EXPECT_EQ(refused->token, "") << text;  // a token that is no text counts as none
            continue;
        }
        EXPECT_EQ(refused.error(), "malformed call") << text;
    }
}

TEST(IpcMessageTest, OnlyTheTopFrameOfTheWindowsOwnPageHasThePageOrigin) {
    struct Case {
        const char* frame;
        const char* origin;
    };
    // The plain origin is kept only when it equals the window's and top is true. A missing top
    // counts as a subframe, and a frame that is no object gives "(no frame)". The added words make
    // the origin unequal to the expected one while a refusal can still name the sender.
    for (const auto& c : std::vector<Case>{
             {R"({"origin":"velmora-app://localhost","top":true})", kOrigin},
             {R"({"origin":"velmora-app://localhost","top":false})",
              "velmora-app://localhost (a subframe)"},
             {R"({"origin":"https://ads.example","top":false})",
              "https://ads.example (a subframe)"},
             {R"({"origin":"https://evil.example","top":true})",
              "https://evil.example (not the window's velmora-app://localhost)"},
             {R"({"origin":"velmora-app://localhost"})", "velmora-app://localhost (a subframe)"},
             {R"("velmora-app://localhost")", "(no frame)"},
             {R"(null)", "(no frame)"},
         }) {
        // The frame text is pasted in as raw JSON, which is why the string case carries its own
        // quotes.
        auto call = parse_ipc_message(
            std::string(R"({"cmd":"play","token":"secret","frame":)") + c.frame + "}", kOrigin);
        ASSERT_TRUE(call) << c.frame;
        EXPECT_EQ(call->origin, c.origin) << c.frame;
    }
}

TEST(IpcMessageTest, ArgumentsNestedTooDeepAreRefusedBeforeAnythingReadsThem) {
    const std::size_t depth = 100000;
    // The brackets are balanced, so the text is well-formed and depth is the only reason to refuse
    // it. Reading or freeing such a value recursively would take stack for each of the 100000
    // levels.
    const std::string text = R"({"cmd":"plugin:store|set","args":{"value":)" +
                             std::string(depth, '[') + std::string(depth, ']') + "}}";
    auto refused = parse_ipc_message(text, kOrigin);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "JSON nested deeper than 64 levels");
}

TEST(ContentPolicyTest, NamesTheScriptsAndOnlyTheOriginsOfThePagesAddresses) {
    // The two addresses on port 8787 share an origin and give one entry; the empty and the
    // unreadable one give none. Paths and the "key@" part are dropped. In connect-src each origin
    // also appears in its socket form, http as ws and https as wss, while img-src gets no socket
    // forms.
    const auto policy = content_policy(
        {"'sha256-AAA='", "'sha256-BBB='"},
        {"http://127.0.0.1:8787/api", "http://127.0.0.1:8787/search", "",
         "https://key@o1.ingest.example/42", "https://img.example/x/", "not an address"});
    EXPECT_EQ(policy,
              "default-src 'none'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; connect-src "
              "'self' http://127.0.0.1:8787 http://127.0.0.1:* https://o1.ingest.example "
              "https://img.example ws://127.0.0.1:8787 ws://127.0.0.1:* wss://o1.ingest.example "
              "wss://img.example; img-src 'self' data: blob: http://127.0.0.1:8787 "
              "http://127.0.0.1:* https://o1.ingest.example https://img.example; "
              "style-src 'self' 'unsafe-inline'; font-src 'self' data:; media-src 'self' blob:; "
              "frame-src 'none'; child-src 'none'; worker-src 'none'; object-src 'none'; "
              "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    EXPECT_EQ(policy.find("key"), std::string::npos);  // no key of an address
}

TEST(OriginTest, IsSchemeHostAndPort) {
    EXPECT_EQ(origin_of("velmora-app://localhost/index.html"), "velmora-app://localhost");
    EXPECT_EQ(origin_of("http://127.0.0.1:3001/x?y"), "http://127.0.0.1:3001");
    // A scheme without a host makes no origin, so the result is empty, just as for text that is no
    // address.
    EXPECT_EQ(origin_of("about:blank"), "");
    EXPECT_EQ(origin_of("not a url"), "");
}

}  // namespace
}  // namespace velmora::shell
