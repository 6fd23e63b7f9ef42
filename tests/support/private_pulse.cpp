/*
 * Runs a private PulseAudio server as a child process in a temporary directory and drives it
 * through pactl. The constructor writes the server's config and startup script, start() launches
 * it and waits for its sinks, and kill() ends it, so one object can go through several rounds. A
 * parec child reads the monitor of a loaded sink; readers_ holds these pids, and start() and
 * load_sink() succeed only once enough source outputs are listed.
 */
#include "support/private_pulse.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "support/pulse_tools.hpp"
#include "support/time_scale.hpp"

extern char** environ;

namespace velmora::test {
namespace {

// Used by the startup script and by load_sink() alike, so a sink that is put back gets the
// arguments it had at first. A name other than velmora_quad yields the stereo sink.
std::string sink_arguments(const std::string& sink) {
    if (sink == "velmora_quad") {
        return "sink_name=velmora_quad rate=48000 channels=4 "
               "channel_map=front-left,front-right,rear-left,rear-right "
               "sink_properties=\"device.description='Velmora Quad'\"";
    }
    return "sink_name=velmora_stereo rate=48000 channels=2 channel_map=front-left,front-right "
           "sink_properties=\"device.description='Velmora Stereo'\"";
}

// Takes the arguments by value because argv points into these strings, which must stay alive and
// writable until posix_spawnp returns. Gives -1 on failure, a pid that end() ignores.
pid_t spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// The guard matters: kill() with pid -1 would signal every process the test may signal. waitpid
// then blocks until the child is gone and reaped, so no zombie stays behind.
void end(pid_t pid, int signal) {
    if (pid > 0) {
        ::kill(pid, signal);
        waitpid(pid, nullptr, 0);
    }
}

}  // namespace

PrivatePulse::PrivatePulse() {
    const auto root = dir_.path();
    std::filesystem::create_directories(root / "home/.config/pulse");
    std::filesystem::create_directories(root / "runtime");
    std::filesystem::create_directories(root / "state");
    std::ofstream(root / "home/.config/pulse/daemon.conf")
        << "default-sample-rate = 48000\nalternate-sample-rate = 48000\n"
           "default-sample-format = float32le\nexit-idle-time = -1\nflat-volumes = no\n";
    std::ofstream(root / "default.pa")
        << "load-module module-native-protocol-unix auth-anonymous=1 socket="
        << (root / "native").string() << "\nload-module module-null-sink "
        << sink_arguments("velmora_stereo") << "\nload-module module-null-sink "
        << sink_arguments("velmora_quad") << "\nset-default-sink velmora_stereo\n";
    server_ = "unix:" + (root / "native").string();
    // had_server_ keeps an unset variable apart from one set to an empty string, so the destructor
    // can restore either state.
    if (const char* current = std::getenv("PULSE_SERVER")) {
        had_server_ = true;
        saved_server_ = current;
    }
}

PrivatePulse::~PrivatePulse() {
    kill();
    if (had_server_) {
        ::setenv("PULSE_SERVER", saved_server_.c_str(), 1);
    } else {
        ::unsetenv("PULSE_SERVER");
    }
}

void PrivatePulse::aim() {
    ::setenv("PULSE_SERVER", server_.c_str(), 1);
}

bool PrivatePulse::start() {
    const auto root = dir_.path();
    aim();
    // SIGKILL gives the server no chance to remove its socket, so an earlier round may have left
    // the file here.
    std::filesystem::remove(root / "native");
    // Not daemonized: the test owns the process and can kill it. Off the
    // session bus: a sound server that finds another one's D-Bus name taken
    // there refuses to start, and tests run side by side.
    const std::string script =
        "DBUS_SESSION_BUS_ADDRESS=disabled: HOME='" + (root / "home").string() +
        "' XDG_CONFIG_HOME='" + (root / "home/.config").string() + "' PULSE_RUNTIME_PATH='" +
        (root / "runtime").string() + "' PULSE_STATE_PATH='" + (root / "state").string() +
        "' exec pulseaudio -n -F '" + (root / "default.pa").string() +
        "' --daemonize=no --system=false --exit-idle-time=-1 --disallow-exit"
        " --disallow-module-loading=no --disable-shm=yes --use-pid-file=no"
        " --log-target=file:'" +
        (root / "log").string() + "'";
    // The script ends in exec, so pulseaudio replaces the shell and daemon_ is its own pid;
    // otherwise kill() would hit only the shell.
    daemon_ = spawn({"sh", "-c", script});
    const auto deadline = std::chrono::steady_clock::now() + kEventDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        // default.pa loads velmora_quad last, so once it is listed velmora_stereo has had its turn
        // too. Until the server answers, pactl prints nothing and the loop goes on.
        if (has_sink("velmora_quad")) {
            keep_monitor_read("velmora_stereo");
            keep_monitor_read("velmora_quad");
            return readers_attached(deadline);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Clearing the map and resetting daemon_ lets a second call do nothing, as when the destructor
// follows an explicit kill().
void PrivatePulse::kill() {
    for (auto& [sink, pid] : readers_) {
        end(pid, SIGTERM);
    }
    readers_.clear();
    end(daemon_, SIGKILL);
    daemon_ = -1;
}

std::string PrivatePulse::pactl(const std::string& arguments) const {
    return command_output("PULSE_SERVER='" + server_ + "' pactl " + arguments + " 2>/dev/null");
}

bool PrivatePulse::has_sink(const std::string& sink) const {
    return pactl("list short sinks").find(sink) != std::string::npos;
}

bool PrivatePulse::unload_sink(const std::string& sink) {
    end_monitor_reader(sink);
    // The awk pattern needs the blank after the name, which sink_arguments() supplies before
    // rate=; the first column is the module's index.
    const std::string module =
        command_output("PULSE_SERVER='" + server_ +
                       "' pactl list short modules | awk '/sink_name=" + sink + " / {print $1}'");
    if (module.empty()) {
        return false;
    }
    pactl("unload-module " + module);
    return !has_sink(sink);
}

bool PrivatePulse::load_sink(const std::string& sink) {
    // pactl joins its arguments with blanks: one argument keeps the quotes intact.
    const pid_t loader = spawn(
        {"pactl", "--server=" + server_, "load-module", "module-null-sink", sink_arguments(sink)});
    if (loader > 0) {
        waitpid(loader, nullptr, 0);
    }
    if (!has_sink(sink)) {
        return false;
    }
    keep_monitor_read(sink);
    return readers_attached(std::chrono::steady_clock::now() + kEventDeadline);
}

// The readers keep the sinks' latency low: without them a null sink runs up
// to 2 s ahead of its clients.
bool PrivatePulse::readers_attached(std::chrono::steady_clock::time_point deadline) const {
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string outputs = pactl("list short source-outputs");
        // command_output() strips the final newline, so two listed outputs hold one newline and
        // need one added: 1 + 1 = 2. Empty output counts as 0.
        if (static_cast<std::size_t>(std::count(outputs.begin(), outputs.end(), '\n') +
                                     (outputs.empty() ? 0 : 1)) >= readers_.size()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// An old reader is ended first, since overwriting its map entry would lose the pid and leave the
// process unreaped.
void PrivatePulse::keep_monitor_read(const std::string& sink) {
    end_monitor_reader(sink);
    readers_[sink] = spawn(
        {"parec", "--server=" + server_, "--latency-msec=10", "--format=float32le", "--rate=48000",
         "--channels=" + std::string(sink == "velmora_quad" ? "4" : "2"), "-d", sink + ".monitor"});
}

void PrivatePulse::end_monitor_reader(const std::string& sink) {
    if (const auto found = readers_.find(sink); found != readers_.end()) {
        end(found->second, SIGTERM);
        readers_.erase(found);
    }
}

}  // namespace velmora::test
