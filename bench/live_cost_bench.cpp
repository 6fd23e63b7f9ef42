// What the program costs while it plays through the real sound server, side
// by side in one run with the plain player mpg123:
//   1. velmora-console with no zone at all, for the idle time;
//   2. N zones (default 8) on the two test sinks, every other one in
//      Advanced Mode, playing the same MP3 for the play time;
//   3. the same zones paused, for the idle time;
//   4. N `mpg123 -o pulse` processes playing the same file, for the play time.
// Prints the CPU of each phase as a percentage of one core, the resident
// memory, and the ratios against mpg123 (targets: playing at most a third of
// mpg123, paused under 0.3 %, no zone under 0.2 %, under 40 MB resident).
//
//   live_cost_bench [--zones N] [--play-seconds S] [--idle-seconds S]
//
// Needs the test environment's PulseAudio server; without PULSE_SERVER it
// starts the environment for its run and stops it after.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console_driver.hpp"

namespace {

using namespace velmora::bench;

// CPU seconds (user + system) a process has used so far, all its threads.
double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto after_name = text.rfind(')');
    if (after_name == std::string::npos) {
        return 0.0;
    }
    std::istringstream fields(text.substr(after_name + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int index = 3; fields >> field; ++index) {  // field 3 is the state
        if (index == 14) {
            utime = std::stoull(field);
        } else if (index == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Resident memory in MiB.
double resident_mib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0.0;
}

// CPU of `pids` over `seconds` of wall time, as a percentage of one core.
double cpu_percent(const std::vector<pid_t>& pids, int seconds) {
    double before = 0.0;
    for (const pid_t pid : pids) {
        before += cpu_seconds(pid);
    }
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double after = 0.0;
    for (const pid_t pid : pids) {
        after += cpu_seconds(pid);
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return 100.0 * (after - before) / wall;
}

struct Speakers {
    std::string stereo;
    std::string quad;
};

Speakers speakers_of(Console& console) {
    Speakers found;
    for (const auto& speaker : console.call("get_speakers")) {
        const auto name = speaker["device"]["device_name"].get<std::string>();
        if (name == "Velmora Stereo") {
            found.stereo = speaker["device"]["id"];
        } else if (name == "Velmora Quad") {
            found.quad = speaker["device"]["id"];
        }
    }
    if (found.stereo.empty() || found.quad.empty()) {
        fail("the test sinks are not listed");
    }
    return found;
}

// Zone i: on the stereo sink when i is even, else on the quad sink; every
// other pair in Advanced Mode, on the first two channels or the rear two.
json zone_params(int i, const Speakers& speakers) {
    const bool quad = i % 2 == 1;
    const bool advanced = (i / 2) % 2 == 1;
    json channels = json::array();
    if (advanced) {
        const int first = quad && (i / 4) % 2 == 1 ? 2 : 0;
        channels = {first, first + 1};
    }
    return {{"zoneId", "zone-" + std::to_string(i)},
            {"deviceId", quad ? speakers.quad : speakers.stereo},
            {"channels", channels},
            {"isAdvancedMode", advanced}};
}

pid_t start_mpg123(const std::string& mp3) {
    const int null = ::open("/dev/null", O_WRONLY);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, null, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, null, STDERR_FILENO);
    std::string program = "mpg123";
    std::string quiet = "-q";
    std::string output = "-o";
    std::string pulse = "pulse";
    std::string loop = "--loop";
    std::string forever = "-1";
    std::string file = mp3;
    char* argv[] = {program.data(), quiet.data(),   output.data(), pulse.data(),
                    loop.data(),    forever.data(), file.data(),   nullptr};
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "mpg123", &actions, nullptr, argv, environ) != 0) {
        fail("cannot start mpg123 (scripts/install-deps.sh installs it)");
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(null);
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    int zones = 8;
    int play_seconds = 20;
    int idle_seconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const int value = std::max(1, std::atoi(argv[i + 1]));
        if (name == "--zones") {
            zones = value;
        } else if (name == "--play-seconds") {
            play_seconds = value;
        } else if (name == "--idle-seconds") {
            idle_seconds = value;
        }
    }
    const fs::path home = prepare_run("live_cost_bench", argc, argv);
    const fs::path songs = songs_dir(home);
    const fs::path mp3 = home / "song.mp3";
    // Music-like content (noise and a tone) at 44.1 kHz, as a shop plays it.
    const std::string make =
        "sox -q -n -r 44100 -c 2 -b 16 '" + (home / "song.wav").string() +
        "' synth 60 pinknoise synth 60 sine mix 440 vol 0.3 && lame --quiet -b 192 '" +
        (home / "song.wav").string() + "' '" + mp3.string() + "' && cp '" + mp3.string() + "' '" +
        (songs / "bench-song.vlmr").string() + "'";
    if (std::system(make.c_str()) != 0) {
        fail("sox and lame could not make the song");
    }

    double no_zone = 0.0;
    double playing = 0.0;
    double paused = 0.0;
    double resident_idle = 0.0;
    double resident = 0.0;
    {
        Console console(home);
        const Speakers speakers = speakers_of(console);
        no_zone = cpu_percent({console.pid()}, idle_seconds);
        resident_idle = resident_mib(console.pid());

        for (int i = 0; i < zones; ++i) {
            console.call("init_player", {{"params", zone_params(i, speakers)}});
        }
        for (int i = 0; i < zones; ++i) {
            json load = zone_params(i, speakers);
            load.erase("channels");
            load.erase("isAdvancedMode");
            load.update({{"songId", "bench-song"},
                         {"songDuration", 60},
                         {"positionMs", 0},
                         {"autoplay", true}});
            console.call("load", {{"params", load}});
        }
        for (int i = 0; i < zones; ++i) {
            console.wait_for_event("PLAYING");
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        playing = cpu_percent({console.pid()}, play_seconds);
        resident = resident_mib(console.pid());

        for (int i = 0; i < zones; ++i) {
            json pause = zone_params(i, speakers);
            pause.erase("channels");
            pause.erase("isAdvancedMode");
            console.call("pause", {{"params", pause}});
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the streams go quiet
        paused = cpu_percent({console.pid()}, idle_seconds);
    }

    std::vector<pid_t> players;
    for (int i = 0; i < zones; ++i) {
        players.push_back(start_mpg123(mp3.string()));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double mpg123 = cpu_percent(players, play_seconds);
    double mpg123_resident = 0.0;
    for (const pid_t pid : players) {
        mpg123_resident += resident_mib(pid);
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    fs::remove_all(home);

    std::printf(
        "live_cost_bench: %d zones (stereo and quad sinks, half in Advanced Mode), "
        "%d s playing, %d s paused\n",
        zones, play_seconds, idle_seconds);
    std::printf("  no zone:        %6.2f %% of one core (target < 0.2), %.1f MB resident\n",
                no_zone, resident_idle);
    std::printf("  %d zones play:   %6.2f %% of one core, %.1f MB resident (target < 40)\n", zones,
                playing, resident);
    std::printf("  %d zones paused: %6.2f %% of one core (target < 0.3)\n", zones, paused);
    std::printf("  %d x mpg123:     %6.2f %% of one core, %.1f MB resident in all\n", zones, mpg123,
                mpg123_resident);
    std::printf("  playing / mpg123: CPU %.2f (target <= 0.33), memory %.2f\n",
                mpg123 > 0 ? playing / mpg123 : 0.0,
                mpg123_resident > 0 ? resident / mpg123_resident : 0.0);
    const bool met = no_zone < 0.2 && paused < 0.3 && resident < 40.0 &&
                     (mpg123 <= 0 || playing <= mpg123 / 3.0);
    std::printf("%s\n", met ? "targets met" : "TARGETS MISSED");
    return met ? 0 : 1;
}
