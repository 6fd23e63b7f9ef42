// velmora-engine: lists output devices and plays files through the playback
// engine, printing its reports as JSON lines.

#include <iostream>
#include <string>
#include <vector>

#include "commands.hpp"

namespace {

constexpr const char* kUsage =
    "usage: velmora-engine devices\n"
    "       velmora-engine play --device ID --file PATH [--advanced --channels 2,3]\n"
    "                           [--volume V] [--seek-ms N] [--seconds S]\n"
    "       velmora-engine load (--url URL | --song-id ID --data-dir DIR) [--device ID]\n"
    "                           [--duration S] [--position-ms N] [--no-autoplay]\n"
    "                           [--advanced --channels 2,3] [--seconds S]\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace velmora::engine_tool;
    // With an argc of 0 both ends of the range are argv, which gives an empty list and not a
    // reversed range.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.empty()) {
        std::cerr << kUsage;
        return kExitUsage;
    }
    const std::string& command = args.front();
    // Only a view, so args must outlive the subcommand. The empty check above makes begin() + 1
    // valid; a lone "devices" leaves an empty span.
    const std::span<const std::string> rest(args.begin() + 1, args.end());
    try {
        if (command == "devices") {
            return run_devices(rest);
        }
        if (command == "play") {
            return run_play(rest);
        }
        if (command == "load") {
            return run_load(rest);
        }
    } catch (const std::exception& failure) {
        // Turns an exception that escapes a subcommand into exit code 1 with its text, in place of
        // an abort.
        std::cerr << "velmora-engine: " << failure.what() << "\n";
        return kExitFailed;
    }
    // Reached when no name matched, as each branch above returns.
    std::cerr << "velmora-engine: unknown command \"" << command << "\"\n" << kUsage;
    return kExitUsage;
}
