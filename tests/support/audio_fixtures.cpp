/*
 * Runs command line tools as child processes and judges them by exit status, to build audio files
 * that tests can play and measure. make_tones chains such runs: one WAV for each segment, a joined
 * WAV, then an encoder if the extension needs one, stopping with an empty path at the first
 * failure. The intermediate files stay in the folder the caller gave. The measuring functions work
 * on plain numbers and start nothing.
 */
#include "support/audio_fixtures.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <random>

extern char** environ;

namespace velmora::test {

TempDir::TempDir() {
    std::random_device seed;
    path_ = std::filesystem::temp_directory_path() /
            ("velmora-test-" + std::to_string(::getpid()) + "-" + std::to_string(seed()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

namespace {

// Starts `argv` with its standard output on `out_fd` (or inherited when -1).
pid_t spawn(const std::vector<std::string>& argv, int out_fd) {
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    }
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed != 0 ? -1 : pid;
}

int wait_exit(pid_t pid) {
    int status = 0;
    // A failed spawn arrives as -1 and must be caught before waitpid, which takes -1 to mean any
    // child and could reap another one.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace

bool run_program(const std::vector<std::string>& argv) {
    return wait_exit(spawn(argv, -1)) == 0;
}

ProgramRun run_program_output(const std::vector<std::string>& argv) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        return {};
    }
    // The parent's write end is closed straight after the spawn: while it stayed open, read()
    // would never report the end of the output.
    const pid_t pid = spawn(argv, pipe_fds[1]);
    ::close(pipe_fds[1]);
    ProgramRun run;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    // Waiting comes after the pipe is drained, as a child that fills the pipe blocks until
    // somebody reads.
    run.exit_code = wait_exit(pid);
    return run;
}

std::filesystem::path make_tones(const std::filesystem::path& dir, const std::string& name,
                                 const ToneSpec& tone_spec, const std::string& extension) {
    std::vector<std::string> joined{"sox"};
    for (std::size_t i = 0; i < tone_spec.segment_hz.size(); ++i) {
        const auto segment = (dir / (name + "-segment" + std::to_string(i) + ".wav")).string();
        if (!run_program({"sox", "-n", "-r", std::to_string(tone_spec.sample_rate), "-c",
                          std::to_string(tone_spec.channels), "-b", "16", segment, "synth",
                          std::to_string(tone_spec.segment_seconds), "sine",
                          std::to_string(tone_spec.segment_hz[i]), "vol",
                          std::to_string(tone_spec.amplitude)})) {
            return {};
        }
        joined.push_back(segment);
    }
    const auto wav = (dir / (name + ".wav")).string();
    joined.push_back(wav);
    if (!run_program(joined)) {
        return {};
    }
    // For wav this is the joined file itself, so no encoder runs.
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
    // n crossings span n - 1 half periods. Crossings at samples 50, 100 and 150 at 44100 Hz give
    // one period in 100 samples, so 441 Hz.
    return static_cast<double>(crossings - 1) / 2.0 / seconds;
}

double decibels(double a, double b) {
    return 20.0 * std::log10(a / b);
}

}  // namespace velmora::test
