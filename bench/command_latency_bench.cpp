// Round-trip latency of a native command through velmora-console: one
// `get_volume` on a playing zone at a time, from writing the request line to
// reading its answer line, over 10,000 calls. Prints the median and the 99th
// percentile against the targets (median under 0.2 ms, p99 under 2 ms) and
// fails when one is missed.
//
//   command_latency_bench [--calls N]
//
// Needs the test environment's PulseAudio server; without PULSE_SERVER it
// starts the environment (scripts/test-env.sh) for its run and stops it after.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double kMedianTargetMs = 0.2;
constexpr double kP99TargetMs = 2.0;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "command_latency_bench: %s\n", why.c_str());
    std::exit(1);
}

// Re-runs this program inside the test environment when none is set.
void ensure_test_env(int argc, char** argv) {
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

    // Sends one call and reads until its answer, skipping events.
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
        }
    }

    void wait_for_event(const std::string& name) {
        for (int i = 0; i < 10000; ++i) {
            if (next_line().value("event", "") == name) {
                return;
            }
        }
        fail("no " + name + " event");
    }

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int next_id_ = 1;
    std::string pending_;
};

double percentile(std::vector<double> sorted, double p) {
    const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
    return sorted[index];
}

}  // namespace

int main(int argc, char** argv) {
    int calls = 10000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--calls") {
            calls = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    ensure_test_env(argc, argv);
    ::signal(SIGPIPE, SIG_IGN);

    char pattern[] = "/tmp/velmora-bench-XXXXXX";
    const fs::path home = ::mkdtemp(pattern);
    // A downloaded song: the zone plays it from disk.
    const fs::path songs = home / "data/com.velmoraapp/songs";
    fs::create_directories(songs);
    const std::string sox = "sox -q -n -r 44100 -c 2 -t wav '" +
                            (songs / "bench-tone.vlmr").string() + "' synth 120 sine 440 vol 0.1";
    if (std::system(sox.c_str()) != 0) {
        fail("sox could not make the song");
    }

    std::vector<double> millis;
    {
        Console console(home);
        std::string device;
        for (const auto& speaker : console.call("get_speakers")) {
            if (speaker["device"]["device_name"] == "Velmora Stereo") {
                device = speaker["device"]["id"];
            }
        }
        if (device.empty()) {
            fail("no Velmora Stereo speaker");
        }
        const json base = {{"zoneId", "bench"}, {"deviceId", device}};
        json init = base;
        init.update({{"channels", json::array()}, {"isAdvancedMode", false}});
        console.call("init_player", {{"params", init}});
        json load = base;
        load.update({{"songId", "bench-tone"},
                     {"songDuration", 120},
                     {"positionMs", 0},
                     {"autoplay", true}});
        console.call("load", {{"params", load}});
        console.wait_for_event("PLAYING");

        const json args = {{"params", base}};
        for (int i = 0; i < 200; ++i) {
            console.call("get_volume", args);
        }
        millis.reserve(static_cast<std::size_t>(calls));
        for (int i = 0; i < calls; ++i) {
            const auto start = Clock::now();
            const auto volume = console.call("get_volume", args);
            const auto end = Clock::now();
            if (volume != 1.0) {
                fail("get_volume answered " + volume.dump());
            }
            millis.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
        console.call("stop", args);
    }
    fs::remove_all(home);

    std::sort(millis.begin(), millis.end());
    const double median = percentile(millis, 0.5);
    const double p99 = percentile(millis, 0.99);
    std::printf(
        "get_volume round trip over %d calls: median %.3f ms (target < %.1f), "
        "p99 %.3f ms (target < %.1f), max %.3f ms\n",
        calls, median, kMedianTargetMs, p99, kP99TargetMs, millis.back());
    const bool met = median < kMedianTargetMs && p99 < kP99TargetMs;
    std::printf("%s\n", met ? "targets met" : "TARGETS MISSED");
    return met ? 0 : 1;
}
