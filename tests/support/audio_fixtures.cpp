#include "support/audio_fixtures.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <random>

extern char** environ;

namespace velmora::testing {

TempDir::TempDir() {
    std::random_device seed;
    path_ = std::filesystem::temp_directory_path() /
            ("velmora-test-" + std::to_string(::getpid()) + "-" + std::to_string(seed()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool run_program(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::filesystem::path make_tones(const std::filesystem::path& dir, const std::string& name,
                                 const ToneSpec& spec, const std::string& extension) {
    std::vector<std::string> joined{"sox"};
    for (std::size_t i = 0; i < spec.segment_hz.size(); ++i) {
        const auto segment = (dir / (name + "-segment" + std::to_string(i) + ".wav")).string();
        if (!run_program({"sox", "-n", "-r", std::to_string(spec.sample_rate), "-c",
                          std::to_string(spec.channels), "-b", "16", segment, "synth",
                          std::to_string(spec.segment_seconds), "sine",
                          std::to_string(spec.segment_hz[i]), "vol",
                          std::to_string(spec.amplitude)})) {
            return {};
        }
        joined.push_back(segment);
    }
    const auto wav = (dir / (name + ".wav")).string();
    joined.push_back(wav);
    if (!run_program(joined)) {
        return {};
    }
    const auto out = (dir / (name + "." + extension)).string();
    bool made = true;
    if (extension == "mp3") {
        made = run_program({"lame", "--quiet", "-b", "192", wav, out});
    } else if (extension == "flac") {
        made = run_program({"flac", "--silent", "-f", "-o", out, wav});
    } else if (extension == "ogg") {
        made = run_program({"oggenc", "-Q", "-q", "6", "-o", out, wav});
    }
    return made ? std::filesystem::path(out) : std::filesystem::path();
}

std::vector<float> channel_of(std::span<const float> interleaved, int channels, int channel) {
    std::vector<float> out;
    out.reserve(interleaved.size() / channels);
    for (std::size_t i = channel; i < interleaved.size(); i += channels) {
        out.push_back(interleaved[i]);
    }
    return out;
}

double rms(std::span<const float> samples) {
    if (samples.empty()) {
        return 0.0;
    }
    double sum = 0.0;
    for (float s : samples) {
        sum += static_cast<double>(s) * s;
    }
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

double tone_frequency(std::span<const float> samples, int sample_rate) {
    std::size_t first = 0;
    std::size_t last = 0;
    std::size_t crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if ((samples[i - 1] < 0.0F) != (samples[i] < 0.0F)) {
            if (crossings == 0) {
                first = i;
            }
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2) {
        return 0.0;
    }
    const double seconds = static_cast<double>(last - first) / sample_rate;
    return static_cast<double>(crossings - 1) / 2.0 / seconds;
}

double decibels(double a, double b) {
    return 20.0 * std::log10(a / b);
}

}  // namespace velmora::testing
