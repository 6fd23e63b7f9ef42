#pragma once
// Drives velmora-console for the benchmarks: the test environment around a
// run, and the console as a child process spoken to in JSON lines.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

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

class Console {
  public:
    explicit Console(const fs::path& home) {
        std::vector<std::string> env_text = {
            "HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
            "XDG_CACHE_HOME=" + (home / "cache").string(),
            "XDG_STATE_HOME=" + (home / "state").string(), "VITE_SENTRY_DSN="};
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text(*entry);
            const auto key = text.substr(0, text.find('=') + 1);
            if (std::none_of(env_text.begin(), env_text.end(),
                             [&](const std::string& e) { return e.starts_with(key); })) {
                env_text.push_back(text);
            }
        }
        std::vector<char*> envp;
        for (auto& text : env_text) {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            fail("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::string path = VELMORA_CONSOLE;
        char* argv[] = {path.data(), nullptr};
        if (::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
            fail("cannot start " + path);
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }

    ~Console() {
        ::close(in_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(out_);
    }

    void send(const json& line) {
        const std::string text = line.dump() + "\n";
        if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            fail("the console's input is closed");
        }
    }

    // The next output line; events and answers alike.
    json next_line() {
        std::size_t eol;
        while ((eol = pending_.find('\n')) == std::string::npos) {
            char buffer[4096];
            const auto n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0) {
                fail("the console ended");
            }
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string text = pending_.substr(0, eol);
        pending_.erase(0, eol + 1);
        auto line = json::parse(text, nullptr, false);
        if (line.is_discarded()) {
            fail("not a JSON line: " + text);
        }
        return line;
    }

    // Sends one call and reads until its answer; the events that arrive
    // meanwhile are kept for wait_for_event.
    json call(const std::string& cmd, const json& args = json::object()) {
        const int id = next_id_++;
        send({{"id", id}, {"cmd", cmd}, {"args", args}});
        while (true) {
            auto line = next_line();
            if (line.contains("id") && line["id"] == id) {
                if (!line.contains("ok")) {
                    fail(cmd + " failed: " + line.dump());
                }
                return line["ok"];
            }
            if (line.contains("event") && line["event"].is_string()) {
                ++events_seen_[line["event"].get<std::string>()];
            }
        }
    }

    // Takes one event of that name: one that came during a call, or the
    // next one to come.
    void wait_for_event(const std::string& name) {
        if (auto seen = events_seen_.find(name); seen != events_seen_.end() && seen->second > 0) {
            --seen->second;
            return;
        }
        for (int i = 0; i < 10000; ++i) {
            if (next_line().value("event", "") == name) {
                return;
            }
        }
        fail("no " + name + " event");
    }

  private:
  public:
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int next_id_ = 1;
    std::string pending_;
    std::map<std::string, int> events_seen_;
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
