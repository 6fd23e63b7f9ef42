#pragma once
// The test PulseAudio server from the outside: pactl's answers, the streams
// playing on a sink, and a phone-call stream that role-cork policies follow.

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>

namespace velmora::test {

// The standard output of a shell command, without its trailing newlines.
inline std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe)) {
            out += buffer;
        }
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
        out.pop_back();
    }
    return out;
}

// How many streams (sink inputs) play on the sink named `sink`.
inline int streams_on(const std::string& sink) {
    std::string index;
    std::istringstream sinks(command_output("pactl list short sinks"));
    for (std::string line; std::getline(sinks, line);) {
        std::istringstream fields(line);
        std::string id;
        std::string name;
        fields >> id >> name;
        if (name == sink) {
            index = id;
        }
    }
    int count = 0;
    std::istringstream inputs(command_output("pactl list short sink-inputs"));
    for (std::string line; std::getline(inputs, line);) {
        std::istringstream fields(line);
        std::string id;
        std::string on;
        fields >> id >> on;
        count += (!index.empty() && on == index) ? 1 : 0;
    }
    return count;
}

// pacat playing silence on the default sink with media.role=phone, until
// end() or destruction. It dies with the test: a phone stream left behind by
// a test that was killed (a time limit) would cork every music stream of the
// tests after it, and their cork requests would never end.
class PhoneStream {
  public:
    PhoneStream() {
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
                _exit(126);
            }
            const int zero = ::open("/dev/zero", O_RDONLY);
            dup2(zero, STDIN_FILENO);
            execlp("pacat", "pacat", "--playback", "--property=media.role=phone", "--format=s16le",
                   "--rate=48000", "--channels=1", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~PhoneStream() { end(); }
    PhoneStream(const PhoneStream&) = delete;
    PhoneStream& operator=(const PhoneStream&) = delete;

    void end() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
};

// module-role-cork loaded in the test server while it lives. One left
// loaded by a test that was killed is unloaded first: the server loads only
// one.
class RoleCork {
  public:
    RoleCork()
        : module_(command_output(
              "pactl list short modules | awk '$2 == \"module-role-cork\" {print $1}' | "
              "xargs -r -n1 pactl unload-module; pactl load-module module-role-cork")) {}
    ~RoleCork() {
        if (loaded()) {
            command_output("pactl unload-module " + module_);
        }
    }
    RoleCork(const RoleCork&) = delete;
    RoleCork& operator=(const RoleCork&) = delete;

    bool loaded() const { return !module_.empty(); }

  private:
    std::string module_;
};

}  // namespace velmora::test
