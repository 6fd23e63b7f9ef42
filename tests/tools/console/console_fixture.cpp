/*
 * Runs the velmora-console binary for a test and wraps its JSON calls and events in helpers.
 * SetUp() launches it through start_console(), which can be called again to restart it with other
 * environment variables. The helpers talk to the process held in console_, so they need a started
 * one.
 */
#include "tools/console/console_fixture.hpp"

#include <signal.h>

#include <cstdlib>

namespace velmora::testing {
namespace {

using nlohmann::json;

const std::filesystem::path kConsole =
    std::filesystem::path(VELMORA_BINARY_DIR) / "tools/velmora-console/velmora-console";

}  // namespace

void ConsoleTest::SetUp() {
    // GTEST_SKIP returns from SetUp(), so no console is started in that case.
    if (std::getenv("PULSE_SERVER") == nullptr) {
        GTEST_SKIP() << "PULSE_SERVER is unset: start scripts/test-env.sh";
    }
    ::signal(SIGPIPE, SIG_IGN);
    start_console();
}

void ConsoleTest::start_console(const std::map<std::string, std::string>& overrides) {
    // The old console goes before the new one is built, as both get the same home directories by
    // default.
    console_.reset();
    const auto& root = home_.path();
    std::map<std::string, std::string> env{
        {"HOME", root.string()},
        {"XDG_DATA_HOME", (root / "data").string()},
        {"XDG_CACHE_HOME", (root / "cache").string()},
        {"XDG_STATE_HOME", (root / "state").string()},
        {"XDG_CONFIG_HOME", (root / "config").string()},
        {"VITE_SENTRY_DSN", ""},
    };
    for (const auto& [key, value] : overrides) {
        env[key] = value;
    }
    console_ = std::make_unique<ConsoleProcess>(kConsole, std::move(env));
}

json ConsoleTest::ok(const std::string& cmd, const json& args) {
    auto answer = console_->call(cmd, args);
    // The failure is not fatal, so the test goes on with a null value.
    if (!answer) {
        ADD_FAILURE() << "no answer to " << cmd;
        return nullptr;
    }
    EXPECT_TRUE(answer->contains("ok")) << cmd << ": " << answer->dump();
    return answer->value("ok", json());
}

std::string ConsoleTest::failure(const std::string& cmd, const json& args) {
    auto answer = console_->call(cmd, args);
    if (!answer || !answer->contains("error")) {
        // The prefix makes a comparison with an expected error fail and show what came instead.
        return "no error: " + (answer ? answer->dump() : std::string("no answer"));
    }
    return (*answer)["error"];
}

std::string ConsoleTest::speaker_id(const std::string& name) {
    for (const auto& speaker : ok("get_speakers")) {
        if (speaker["device"]["device_name"] == name) {
            return speaker["device"]["id"];
        }
    }
    return {};
}

std::optional<json> ConsoleTest::next_event(const std::string& name, const std::string& zone,
                                            std::size_t& from, std::chrono::milliseconds timeout) {
    return console_->wait_for(
        [&](const json& line) {
            // The order of the && matters: operator[] on a const json needs the key to exist, so
            // payload is read only in events of the wanted name.
            return line.value("event", "") == name && line["payload"]["zone_id"] == zone;
        },
        from, timeout);
}

}  // namespace velmora::testing
