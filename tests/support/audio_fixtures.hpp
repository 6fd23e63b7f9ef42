#pragma once
// Audio fixtures made at test time with sox, lame, flac and oggenc, and small
// measurements of recorded or decoded audio.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace velmora::test {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Runs a program with arguments (no shell); true when it exits with 0.
bool run_program(const std::vector<std::string>& argv);

struct ProgramRun {
    int exit_code = -1;  // -1: it could not start or did not exit normally
    std::string output;  // its standard output
};

// Runs a program with arguments (no shell) and collects its standard output.
ProgramRun run_program_output(const std::vector<std::string>& argv);

struct ToneSpec {
    std::vector<double> segment_hz{440.0};  // one sine tone per segment
    double segment_seconds = 1.0;
    int sample_rate = 44100;
    int channels = 2;
    double amplitude = 0.5;
};

// Writes the tones as `<dir>/<name>.<extension>`; extension is wav, flac,
// mp3 or ogg. Returns the path, or an empty path when a tool failed.
std::filesystem::path make_tones(const std::filesystem::path& dir, const std::string& name,
                                 const ToneSpec& tone_spec, const std::string& extension);

// The frequency of a pure tone, from its zero crossings.
double tone_frequency(std::span<const float> samples, int sample_rate);

// 20 × log10(a ÷ b).
double decibels(double a, double b);

}  // namespace velmora::test
