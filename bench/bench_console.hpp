#pragma once
// What the console benchmarks share: the test environment around a run, a
// home for the console, and velmora-console driven through the tests' driver
// (tests/support/console_process.hpp).

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "machine_load.hpp"
#include "support/console_process.hpp"

namespace velmora::bench {

using nlohmann::json;
namespace fs = std::filesystem;

inline std::string bench_name = "bench";

// Where the console looks for downloaded songs under `home`.
inline fs::path songs_dir(const fs::path& home) {
    return home / "data/com.velmoraapp/songs";
}

[[noreturn]] inline void fail(const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", bench_name.c_str(), why.c_str());
    std::exit(1);
}

// Re-runs this program inside the test environment when none is set.
inline void ensure_test_env(int argc, char** argv) {
    if (std::getenv("PULSE_SERVER") != nullptr) {
        return;
    }
    const std::string script = std::string(VELMORA_SOURCE_DIR) + "/scripts/test-env.sh";
    const std::string wrapper =
        "script=\"$1\"; shift; reuse=0; \"$script\" env >/dev/null 2>&1 && reuse=1; "
        "eval \"$(\"$script\" start)\" >/dev/null || exit 1; \"$@\"; status=$?; "
        "[ $reuse = 1 ] || \"$script\" stop >/dev/null 2>&1; exit $status";
    std::vector<char*> args = {const_cast<char*>("bash"), const_cast<char*>("-c"),
                               const_cast<char*>(wrapper.c_str()), const_cast<char*>("bench"),
                               const_cast<char*>(script.c_str())};
    for (int i = 0; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    ::execvp("bash", args.data());
    fail("cannot start bash for the test environment");
}

// The console for a benchmark: the tests' driver, with a benchmark's rule
// for failures (the run ends with the reason).
class Console {
  public:
    explicit Console(const fs::path& home) {
        try {
            process_ = std::make_unique<velmora::testing::ConsoleProcess>(
                VELMORA_CONSOLE,
                std::map<std::string, std::string>{{"HOME", home.string()},
                                                   {"XDG_DATA_HOME", (home / "data").string()},
                                                   {"XDG_CACHE_HOME", (home / "cache").string()},
                                                   {"XDG_STATE_HOME", (home / "state").string()},
                                                   {"VITE_SENTRY_DSN", ""}});
        } catch (const std::exception& e) {
            fail(e.what());
        }
    }

    // Closes the console's input and waits for it to end.
    ~Console() { process_->finish(kDeadline); }

    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // The answer of a call that must succeed.
    json call(const std::string& cmd, const json& args = json::object()) {
        const auto line = process_->call(cmd, args, kDeadline);
        if (!line || !line->contains("ok")) {
            fail(cmd + " failed: " + (line ? line->dump() : "no answer"));
        }
        return (*line)["ok"];
    }

    // Takes one event of that name: the first not taken yet, whether it came
    // during a call or is still to come.
    void wait_for_event(const std::string& name) {
        auto& from = event_cursors_[name];
        if (!process_->wait_for(
                [&](const json& line) { return line.contains("event") && line["event"] == name; },
                from, kDeadline)) {
            fail("no " + name + " event");
        }
    }

    pid_t pid() const { return process_->pid(); }

  private:
    static constexpr std::chrono::seconds kDeadline{60};

    std::unique_ptr<velmora::testing::ConsoleProcess> process_;
    std::map<std::string, std::size_t> event_cursors_;
};

// Names the run, moves it into the test environment when needed, and makes
// a home for the console with an empty folder of downloaded songs.
inline fs::path prepare_run(const std::string& name, int argc, char** argv) {
    bench_name = name;
    ensure_test_env(argc, argv);
    ::signal(SIGPIPE, SIG_IGN);
    char pattern[] = "/tmp/velmora-bench-XXXXXX";
    const fs::path home = ::mkdtemp(pattern);
    fs::create_directories(songs_dir(home));
    return home;
}

}  // namespace velmora::bench
