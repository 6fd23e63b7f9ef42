// The sound server's cork requests, in the test environment's own PulseAudio:
// with module-role-cork loaded, a stream of role "phone" corks the streams of
// role "music", and its end uncorks them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "interruption/interruption_manager.hpp"

namespace velmora::interruption {
namespace {

using namespace std::chrono_literals;

std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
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

// A phone-call stream: pacat playing silence with media.role=phone.
class PhoneStream {
  public:
    PhoneStream() {
        pid_ = fork();
        if (pid_ == 0) {
            const int zero = ::open("/dev/zero", O_RDONLY);
            dup2(zero, STDIN_FILENO);
            execlp("pacat", "pacat", "--playback", "--property=media.role=phone", "--format=s16le",
                   "--rate=48000", "--channels=1", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~PhoneStream() { end(); }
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

class CorkListenerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("PULSE_SERVER")) {
            GTEST_SKIP()
                << "PULSE_SERVER is not set: start the test environment (scripts/test-env.sh)";
        }
        module_ = run("pactl load-module module-role-cork");
        ASSERT_FALSE(module_.empty()) << "module-role-cork could not be loaded";
    }
    void TearDown() override {
        if (!module_.empty()) {
            run("pactl unload-module " + module_);
        }
    }
    std::string module_;
};

TEST_F(CorkListenerTest, APhoneStreamInterruptsAndItsEndResumes) {
    NotificationCenter center;
    auto [tx, rx] = runtime::make_unbounded_channel<InterruptionType>();
    InterruptionManager manager(std::move(tx), {&center, true});
    manager.init();
    EXPECT_NE(run("pactl list sink-inputs | grep -c 'media.role = \"music\"'"), "0")
        << "the session stream is open with role music";

    PhoneStream phone;
    const auto began = rx.blocking_receive_for(5s);
    ASSERT_TRUE(began) << "no cork request within 5 s";
    EXPECT_EQ(*began, InterruptionType::began());

    phone.end();
    const auto ended = rx.blocking_receive_for(5s);
    ASSERT_TRUE(ended) << "no uncork request within 5 s";
    EXPECT_EQ(*ended, InterruptionType::ended(true));
}

TEST(CorkListener, WithoutASoundServerTheManagerStillFollowsNotifications) {
    ::setenv("PULSE_SERVER_SAVED", std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "",
             1);
    ::setenv("PULSE_SERVER", "unix:/nonexistent/velmora-no-server", 1);
    NotificationCenter center;
    auto [tx, rx] = runtime::make_unbounded_channel<InterruptionType>();
    {
        InterruptionManager manager(std::move(tx), {&center, true});
        manager.init();
        post_interruption_began(center);
        EXPECT_EQ(rx.try_receive(), InterruptionType::began());
    }
    const std::string saved = std::getenv("PULSE_SERVER_SAVED");
    if (saved.empty()) {
        ::unsetenv("PULSE_SERVER");
    } else {
        ::setenv("PULSE_SERVER", saved.c_str(), 1);
    }
}

}  // namespace
}  // namespace velmora::interruption
