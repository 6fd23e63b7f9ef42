// What the program costs while it plays through the real sound server, side
// by side in one run with the plain player mpg123, for a song at 44.1 kHz
// (as shops mostly get it) and the same song at the sinks' 48 kHz:
//   1. velmora-console with no zone at all, for the idle time;
//   2. N zones (default 8) on the two test sinks, every other pair in
//      Advanced Mode, playing the 44.1 kHz song for the play time;
//   3. the same zones paused, for the idle time;
//   4. the zones playing the 48 kHz song, for the play time;
//   5. N `mpg123 -o pulse` processes playing each song, for the play time.
// Prints the CPU of each phase as a percentage of one core, the resident
// memory, and the ratios against mpg123 (targets: playing at most 0.3 of
// mpg123, paused under 0.3 %, no zone under 0.2 %, under 40 MB resident).
//
// The program streams at 48 kHz and converts a 44.1 kHz song itself, in its
// own process; mpg123 hands 44.1 kHz to the sound server, which converts it
// in the server's process. So each playing phase is shown twice: the player
// alone, and the player with the work it adds to the sound server (the
// server's CPU in that phase less its CPU with no stream at all). At 48 kHz
// nobody converts and the players alone compare like for like.
//
//   live_cost_bench [--zones N] [--play-seconds S] [--idle-seconds S]
//
// Needs the test environment's PulseAudio server; without PULSE_SERVER it
// starts the environment for its run and stops it after. The server's CPU is
// read when its pid file ($VELMORA_TEST_ENV_DIR/pulse/runtime/pid) is there.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_console.hpp"

namespace {

using namespace velmora::bench;

// On-CPU seconds of every thread of the processes so far, by thread id: the
// scheduler's nanosecond count (the tick count of /proc/PID/stat moves in
// steps of 0.1 % over ten seconds, too coarse for the idle targets).
using ThreadTimes = std::map<long, double>;

ThreadTimes thread_times(const std::vector<pid_t>& pids) {
    ThreadTimes times;
    for (const pid_t pid : pids) {
        std::error_code failed;
        const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
        for (const auto& task : fs::directory_iterator(tasks, failed)) {
            std::ifstream schedstat(task.path() / "schedstat");
            unsigned long long on_cpu_ns = 0;
            if (schedstat >> on_cpu_ns) {
                times[std::stol(task.path().filename().string())] =
                    static_cast<double>(on_cpu_ns) / 1e9;
            }
        }
    }
    return times;
}

// CPU seconds between two snapshots: threads in both by their difference,
// threads started meanwhile whole; a thread that ended meanwhile is missed.
double cpu_between(const ThreadTimes& before, const ThreadTimes& after) {
    double sum = 0.0;
    for (const auto& [thread, seconds] : after) {
        const auto earlier = before.find(thread);
        sum += earlier != before.end() ? std::max(0.0, seconds - earlier->second) : seconds;
    }
    return sum;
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

// The sound server's pid, from the test environment's pid file; -1 when
// there is none.
pid_t sound_server_pid() {
    const char* dir = std::getenv("VELMORA_TEST_ENV_DIR");
    if (dir == nullptr) {
        return -1;
    }
    std::ifstream file(std::string(dir) + "/pulse/runtime/pid");
    long pid = -1;
    if (!(file >> pid) || pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) {
        return -1;
    }
    return static_cast<pid_t>(pid);
}

// CPU over one phase as a percentage of one core: of the players, and of the
// sound server (negative when it cannot be read).
struct Cpu {
    double players = 0.0;
    double server = -1.0;
    std::string load;  // the machine's load average at the end of the phase
};

Cpu cpu_percent(const std::vector<pid_t>& pids, pid_t server, int seconds) {
    const ThreadTimes players_before = thread_times(pids);
    const ThreadTimes server_before = thread_times({server});
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const ThreadTimes players_after = thread_times(pids);
    const ThreadTimes server_after = thread_times({server});
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Cpu cpu;
    cpu.load = load_average();
    cpu.players = 100.0 * cpu_between(players_before, players_after) / wall;
    if (server > 0) {
        cpu.server = 100.0 * cpu_between(server_before, server_after) / wall;
    }
    return cpu;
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

// One song at one rate: sox makes music-like content (noise and a tone),
// lame encodes it, and a copy lands among the console's downloaded songs.
fs::path make_song(const fs::path& home, const std::string& song_id, int rate) {
    const fs::path wav = home / (song_id + ".wav");
    const fs::path mp3 = home / (song_id + ".mp3");
    const std::string make =
        "sox -q -n -r " + std::to_string(rate) + " -c 2 -b 16 '" + wav.string() +
        "' synth 60 pinknoise synth 60 sine mix 440 vol 0.3 && lame --quiet -b 192 '" +
        wav.string() + "' '" + mp3.string() + "' && cp '" + mp3.string() + "' '" +
        (songs_dir(home) / (song_id + ".vlmr")).string() + "'";
    if (std::system(make.c_str()) != 0) {
        fail("sox and lame could not make the song");
    }
    fs::remove(wav);
    return mp3;
}

json zone_ref(int i, const Speakers& speakers) {
    json ref = zone_params(i, speakers);
    ref.erase("channels");
    ref.erase("isAdvancedMode");
    return ref;
}

// Every zone loads `song_id` and plays it; returns once all of them play.
void play_everywhere(Console& console, const Speakers& speakers, int zones,
                     const std::string& song_id) {
    for (int i = 0; i < zones; ++i) {
        json load = zone_ref(i, speakers);
        load.update(
            {{"songId", song_id}, {"songDuration", 60}, {"positionMs", 0}, {"autoplay", true}});
        console.call("load", {{"params", load}});
    }
    for (int i = 0; i < zones; ++i) {
        console.wait_for_event("PLAYING");
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // past the first buffers
}

// N mpg123 processes playing `mp3` for `seconds`; their CPU and memory.
struct PlayersRun {
    Cpu cpu;
    double resident = 0.0;
};

PlayersRun run_mpg123(const fs::path& mp3, int players, pid_t server, int seconds) {
    std::vector<pid_t> pids;
    for (int i = 0; i < players; ++i) {
        pids.push_back(start_mpg123(mp3.string()));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    PlayersRun run;
    run.cpu = cpu_percent(pids, server, seconds);
    for (const pid_t pid : pids) {
        run.resident += resident_mib(pid);
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    return run;
}

// The players' CPU with what they add to the sound server over its own idle
// cost; negative when the server's CPU is unknown.
double with_server(const Cpu& cpu, double server_idle) {
    if (cpu.server < 0 || server_idle < 0) {
        return -1.0;
    }
    return cpu.players + std::max(0.0, cpu.server - server_idle);
}

// Playing costs at most this share of what mpg123 costs for the same zones.
constexpr double kPlayingRatioTarget = 0.3;

double ratio(double ours, double theirs) {
    return theirs > 0 && ours >= 0 ? ours / theirs : -1.0;
}

struct RateResult {
    int rate = 0;
    Cpu zones;
    PlayersRun mpg123;
};

// Prints one song rate's figures; true when the playing target holds for the
// fair comparison (with the sound server when it could be read).
bool print_rate(const RateResult& result, int zones, double server_idle) {
    const double ours = with_server(result.zones, server_idle);
    const double theirs = with_server(result.mpg123.cpu, server_idle);
    const double alone = ratio(result.zones.players, result.mpg123.cpu.players);
    const double total = ratio(ours, theirs);
    std::printf("  song at %d Hz%s:\n", result.rate,
                result.rate == 48000 ? " (the sinks' rate: nobody converts)"
                                     : " (converted to 48 kHz: by us in our process, for "
                                       "mpg123 by the sound server)");
    std::printf("    %d zones play:   %6.2f %% of one core, %6.2f %% with the sound server (%s)\n",
                zones, result.zones.players, ours, result.zones.load.c_str());
    std::printf("    %d x mpg123:     %6.2f %% of one core, %6.2f %% with the sound server (%s)\n",
                zones, result.mpg123.cpu.players, theirs, result.mpg123.cpu.load.c_str());
    std::printf(
        "    playing / mpg123: CPU %.2f alone, %.2f with the sound server "
        "(target <= 0.3)\n",
        alone, total);
    const double fair = result.rate == 48000 || total < 0 ? alone : total;
    return fair >= 0 && fair <= kPlayingRatioTarget;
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
    const pid_t server = sound_server_pid();
    std::vector<RateResult> rates = {{44100, {}, {}}, {48000, {}, {}}};
    std::vector<fs::path> mp3s;
    for (const auto& rate : rates) {
        mp3s.push_back(make_song(home, "bench-song-" + std::to_string(rate.rate), rate.rate));
    }

    // The server's own cost with nothing of ours (it still serves the test
    // environment's monitor readers): what the players add is measured over it.
    const double server_idle = cpu_percent({}, server, idle_seconds).server;
    Cpu no_zone;
    Cpu paused;
    double resident_idle = 0.0;
    double resident = 0.0;
    {
        Console console(home);
        const Speakers speakers = speakers_of(console);
        no_zone = cpu_percent({console.pid()}, server, idle_seconds);
        resident_idle = resident_mib(console.pid());

        for (int i = 0; i < zones; ++i) {
            console.call("init_player", {{"params", zone_params(i, speakers)}});
        }
        for (std::size_t r = 0; r < rates.size(); ++r) {
            play_everywhere(console, speakers, zones, mp3s[r].stem().string());
            rates[r].zones = cpu_percent({console.pid()}, server, play_seconds);
            resident = std::max(resident, resident_mib(console.pid()));
            if (r == 0) {
                for (int i = 0; i < zones; ++i) {
                    console.call("pause", {{"params", zone_ref(i, speakers)}});
                }
                std::this_thread::sleep_for(std::chrono::seconds(1));  // the streams go quiet
                paused = cpu_percent({console.pid()}, server, idle_seconds);
            }
        }
    }
    double mpg123_resident = 0.0;
    for (std::size_t r = 0; r < rates.size(); ++r) {
        rates[r].mpg123 = run_mpg123(mp3s[r], zones, server, play_seconds);
        mpg123_resident = std::max(mpg123_resident, rates[r].mpg123.resident);
    }
    fs::remove_all(home);

    std::printf(
        "live_cost_bench: %d zones (stereo and quad sinks, half in Advanced Mode), "
        "%d s playing, %d s paused\n",
        zones, play_seconds, idle_seconds);
    std::printf(
        "  no zone:        %6.2f %% of one core (target < 0.2), %6.2f %% with the sound server, "
        "%.1f MB resident (%s)\n",
        no_zone.players, with_server(no_zone, server_idle), resident_idle, no_zone.load.c_str());
    std::printf(
        "  %d zones paused: %6.2f %% of one core (target < 0.3), %6.2f %% with the sound "
        "server (%s)\n",
        zones, paused.players, with_server(paused, server_idle), paused.load.c_str());
    std::printf("  %d zones play:   %.1f MB resident (target < 40); %d x mpg123: %.1f MB in all\n",
                zones, resident, zones, mpg123_resident);
    if (server_idle >= 0) {
        std::printf("  sound server alone (serving the test monitors): %.2f %% of one core\n",
                    server_idle);
    } else {
        std::printf("  sound server's CPU: not readable (no pid file)\n");
    }
    bool met = no_zone.players < 0.2 && paused.players < 0.3 && resident < 40.0;
    for (const auto& rate : rates) {
        met = print_rate(rate, zones, server_idle) && met;
    }
    std::printf("%s\n", met ? "targets met" : "TARGETS MISSED");
    return met ? 0 : 1;
}
