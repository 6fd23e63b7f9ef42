/*
 * Two threads can read the child's output: the reader thread, which sleeps in poll(), and a caller
 * in wait_for, which drains the pipe itself for a moment before it sleeps. Whoever holds
 * read_mutex_ reads, splits the bytes into lines and parses them; mutex_ then guards the list the
 * callers search. Where both locks are held, read_mutex_ is taken first. call() builds on this by
 * sending a numbered request and waiting for the line with that number. The child is reaped by
 * finish(), kill_now() or, failing both, the destructor.
 */
#include "support/console_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace velmora::testing {

ConsoleProcess::ConsoleProcess(const std::filesystem::path& binary,
                               std::map<std::string, std::string> env) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        const auto eq = text.find('=');
        if (eq != std::string::npos) {
            env.try_emplace(text.substr(0, eq), text.substr(eq + 1));
        }
    }
    std::vector<std::string> env_text;
    for (const auto& [key, value] : env) {
        env_text.push_back(key + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& text : env_text) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);

    int in_pipe[2];
    int out_pipe[2];
    // Close-on-exec keeps the pipes' own descriptors out of the child; the dup2 copies lack the
    // flag and survive. If the child inherited the write end of its own input, closing in_fd_
    // would never show it an end of file.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    std::string path = binary.string();
    char* argv[] = {path.data(), nullptr};
    const int spawned = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    in_fd_ = in_pipe[1];
    out_fd_ = out_pipe[0];
    // Read without blocking: the caller waiting for an answer reads the pipe
    // itself, and the reader thread only waits in poll().
    ::fcntl(out_fd_, F_SETFL, ::fcntl(out_fd_, F_GETFL) | O_NONBLOCK);
    // No destructor runs for a constructor that throws, so both descriptors are closed here,
    // before the reader thread exists.
    if (spawned != 0) {
        ::close(in_fd_);
        ::close(out_fd_);
        throw std::runtime_error("cannot start " + path);
    }
    reader_ = std::thread([this] { read_loop(); });
}

ConsoleProcess::~ConsoleProcess() {
    // The child has to die first: its end closes the output pipe, which wakes the reader from a
    // poll() without time-out so that join() can return.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (in_fd_ >= 0) {
        ::close(in_fd_);
    }
    reader_.join();
    ::close(out_fd_);
}

void ConsoleProcess::write_line(const std::string& line) {
    std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const auto n = ::write(in_fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw std::runtime_error("the console's input is closed");
        }
        done += static_cast<std::size_t>(n);
    }
}

std::optional<nlohmann::json> ConsoleProcess::call(const std::string& cmd,
                                                   const nlohmann::json& args,
                                                   std::chrono::milliseconds timeout) {
    const int id = next_id_++;
    // The answer comes after the request: the lines before it need no look
    // (a benchmark makes thousands of calls on one console).
    std::size_t from = 0;
    {
        std::lock_guard lock(mutex_);
        from = lines_.size();
    }
    send({{"id", id}, {"cmd", cmd}, {"args", args}});
    return wait_for(
        [id](const nlohmann::json& line) {
            // A line that carries the id but neither ok nor error is not taken as the answer.
            return line.contains("id") && line["id"] == id &&
                   (line.contains("ok") || line.contains("error"));
        },
        from, timeout);
}

std::optional<nlohmann::json> ConsoleProcess::wait_for(
    const std::function<bool(const nlohmann::json&)>& match, std::size_t& from,
    std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    while (true) {
        for (; from < lines_.size(); ++from) {
            if (match(lines_[from])) {
                return lines_[from++];
            }
        }
        // A line that came after the spin, before the lock was held again,
        // has already been announced: look again rather than wait for it.
        if ((!ended_ && spin_for_a_line(lock, from)) || from < lines_.size()) {
            continue;
        }
        // One last look follows a time-out, since lines may have been added before the lock was
        // regained.
        if (ended_ || changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            for (; from < lines_.size(); ++from) {
                if (match(lines_[from])) {
                    return lines_[from++];
                }
            }
            return std::nullopt;
        }
    }
}

// An answer usually follows within microseconds: the caller reads the pipe
// itself for a short while, as a blocking read would see it, before it sleeps
// on the condition. Waiting for the reader thread instead would add two
// wake-ups to every round trip the command benchmark measures.
bool ConsoleProcess::spin_for_a_line(std::unique_lock<std::mutex>& lock, std::size_t seen) {
    constexpr auto kSpin = std::chrono::microseconds(200);
    // drain_pipe takes mutex_ to store a line, so holding it here would deadlock.
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + kSpin;
    bool arrived = false;
    while (!(arrived = line_count_.load(std::memory_order_acquire) > seen) &&
           std::chrono::steady_clock::now() < until) {
        // If the reader thread is already draining, there is no point in queueing: line_count_
        // will show what it finds.
        std::unique_lock reading(read_mutex_, std::try_to_lock);
        if (!reading.owns_lock() || !drain_pipe()) {
            std::this_thread::yield();
        }
    }
    lock.lock();
    return arrived;
}

// Called with read_mutex_ held. Reads what the pipe holds and adds its whole
// lines; false once the console's output has ended.
bool ConsoleProcess::drain_pipe() {
    char buffer[4096];
    while (true) {
        const auto n = ::read(out_fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
        if (n <= 0) {
            std::lock_guard lock(mutex_);
            ended_ = true;
            changed_.notify_all();
            return false;
        }
        // A read can stop in mid-line; the unfinished tail stays in pending_ for the next read,
        // whichever thread makes it.
        pending_.append(buffer, static_cast<std::size_t>(n));
        std::size_t eol;
        while ((eol = pending_.find('\n')) != std::string::npos) {
            auto line = nlohmann::json::parse(pending_.substr(0, eol), nullptr, false);
            pending_.erase(0, eol + 1);
            std::lock_guard lock(mutex_);
            lines_.push_back(line.is_discarded() ? nlohmann::json{{"unparsable", true}} : line);
            // Stored after the line is in the list, so a spinning caller that sees the count finds
            // the line too.
            line_count_.store(lines_.size(), std::memory_order_release);
            changed_.notify_all();
        }
    }
}

std::vector<nlohmann::json> ConsoleProcess::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

int ConsoleProcess::finish(std::chrono::milliseconds timeout) {
    ::close(in_fd_);
    in_fd_ = -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // waitpid has no time-out, hence the polling. If the deadline passes, pid_ is kept so that
    // kill_now() or the destructor can still end the child.
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            // Death by a signal is reported as in a shell: SIGKILL, number 9, gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

int ConsoleProcess::kill_now() {
    if (pid_ <= 0) {
        return -1;
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void ConsoleProcess::read_loop() {
    while (true) {
        pollfd ready{out_fd_, POLLIN, 0};
        if (::poll(&ready, 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // A caller may have emptied the pipe since poll() returned; the non-blocking read then
        // just finds nothing.
        std::lock_guard reading(read_mutex_);
        if (!drain_pipe()) {
            return;
        }
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

}  // namespace velmora::testing
