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

#include "bench_console.hpp"

namespace {

using namespace velmora::bench;
using Clock = std::chrono::steady_clock;

constexpr double kMedianTargetMs = 0.2;
constexpr double kP99TargetMs = 2.0;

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
    const fs::path home = prepare_run("command_latency_bench", argc, argv);
    const fs::path songs = songs_dir(home);
    // A downloaded song: the zone plays it from disk.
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
