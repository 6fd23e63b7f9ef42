/*
 * Records what a sound server sink plays by running parec on the sink's monitor and reading its
 * standard output in a thread. The thread only piles up raw bytes under mutex_; they become floats
 * when samples() is called. start() returns once the first frame is in or the settle time is over,
 * and stop() ends parec before it hands over the recording.
 */
#include "support/monitor_recorder.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>

extern char** environ;

namespace velmora::test {

std::unique_ptr<MonitorRecorder> MonitorRecorder::start(const std::string& sink,
                                                        std::uint16_t channels,
                                                        std::chrono::milliseconds settle) {
    std::array<int, 2> pipe_fds{};
    if (pipe(pipe_fds.data()) != 0) {
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);

    const std::string device = "--device=" + sink + ".monitor";
    const std::string channel_arg = "--channels=" + std::to_string(channels);
    std::vector<std::string> args = {"parec",        "--no-remap", "--format=float32le",
                                     "--rate=48000", channel_arg,  "--latency-msec=10",
                                     device};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "parec", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must not keep a write end, or the reader would never see the pipe close and
    // stop() would hang in join().
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        return nullptr;
    }
    std::unique_ptr<MonitorRecorder> recorder(new MonitorRecorder(pid, pipe_fds[0], channels));
    const auto deadline = std::chrono::steady_clock::now() + settle;
    // A recorder that has no frame by the deadline is still returned; null means only that the
    // pipe or parec could not be started.
    while (recorder->frames_recorded() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return recorder;
}

MonitorRecorder::MonitorRecorder(pid_t pid, int fd, std::uint16_t channels)
    : pid_(pid), fd_(fd), channels_(channels) {
    reader_ = std::thread([this] { read_loop(); });
}

MonitorRecorder::~MonitorRecorder() {
    stop();
}

void MonitorRecorder::read_loop() {
    std::array<char, 16384> chunk{};
    for (;;) {
        const ssize_t got = read(fd_, chunk.data(), chunk.size());
        if (got <= 0) {
            return;
        }
        std::lock_guard lock(mutex_);
        bytes_.insert(bytes_.end(), chunk.data(), chunk.data() + got);
    }
}

std::vector<float> MonitorRecorder::stop() {
    // Later calls skip the shutdown and return the same samples, which also lets the destructor
    // call stop() after a test already has.
    if (!stopped_) {
        stopped_ = true;
        kill(pid_, SIGTERM);
        reader_.join();  // parec's end closes the pipe
        int status = 0;
        waitpid(pid_, &status, 0);
        close(fd_);
    }
    return samples();
}

std::vector<float> MonitorRecorder::samples() const {
    std::lock_guard lock(mutex_);
    const std::size_t frame_bytes = sizeof(float) * channels_;
    // Only whole frames count, as a read can end inside one: with 2 channels a frame is 8 bytes,
    // so 20 bytes give 4 floats and leave out the last 4 bytes.
    std::vector<float> samples((bytes_.size() / frame_bytes) * channels_);
    std::memcpy(samples.data(), bytes_.data(), samples.size() * sizeof(float));
    return samples;
}

std::size_t MonitorRecorder::frames_recorded() const {
    std::lock_guard lock(mutex_);
    return bytes_.size() / (sizeof(float) * channels_);
}

std::vector<float> record_monitor(const std::string& sink, std::uint16_t channels,
                                  std::chrono::milliseconds duration) {
    // Recording already runs while start() waits, so the result can be a little longer than
    // duration.
    auto recorder = MonitorRecorder::start(sink, channels);
    if (!recorder) {
        return {};
    }
    std::this_thread::sleep_for(duration);
    return recorder->stop();
}

}  // namespace velmora::test
