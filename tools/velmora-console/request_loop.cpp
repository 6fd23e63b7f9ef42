/*
 * Reads calls as JSON lines, passes them to the dispatcher and writes their answers, returning at
 * the end of input once the last answer is out. A line is parsed and checked, then goes either to
 * the notification callback or to the dispatcher, whose reply may come later. Answers can
 * therefore appear in another order than the calls, and the copied id pairs them. A shared counter
 * ties the loop to the replies: it rises before dispatch and falls after the answer is written.
 */
#include "request_loop.hpp"

#include <condition_variable>
#include <mutex>
#include <string>

#include "commands/answer.hpp"
#include "jsonio/bounded_parse.hpp"

namespace velmora::console {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Calls in flight; the loop waits for none before it returns.
class InFlight {
  public:
    void add() {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    void done() {
        std::lock_guard lock(mutex_);
        if (--count_ == 0) {
            idle_.notify_all();
        }
    }
    void wait_idle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return count_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t count_ = 0;
};

// Carries no id, since it reports lines from which no call could be read, and unknown
// notifications.
ordered_json failure(std::string text) {
    ordered_json line;
    line["error"] = std::move(text);
    return line;
}

ordered_json answer_line(const json& id, const Answer& answer) {
    ordered_json line;
    line["id"] = id;
    if (answer) {
        line["ok"] = *answer;
    } else {
        line["error"] = answer.error();
    }
    return line;
}

// {"AVAudioSessionInterruptionTypeKey": type, "AVAudioSessionInterruptionOptionKey": option},
// each present only when the line gave it.
json interruption_user_info(const json& request) {
    json user_info = json::object();
    if (auto type = request.find("type"); type != request.end()) {
        user_info["AVAudioSessionInterruptionTypeKey"] = *type;
    }
    if (auto option = request.find("option"); option != request.end()) {
        user_info["AVAudioSessionInterruptionOptionKey"] = *option;
    }
    return user_info;
}

void handle_line(const std::string& text, const commands::Dispatcher& dispatcher,
                 const PostInterruption& post_interruption, const std::shared_ptr<LineWriter>& out,
                 const std::shared_ptr<InFlight>& calls) {
    // A value nested without limit is refused before a tree exists.
    auto parsed = jsonio::parse_bounded(text);
    if (!parsed) {
        // Other invalid text is echoed to help find the mistake; a line nested too deeply is not
        // repeated.
        const bool too_deep = parsed.error() == jsonio::too_deep_error();
        out->write(failure(too_deep ? parsed.error() : "invalid JSON: " + text));
        return;
    }
    json request = std::move(*parsed);
    if (!request.is_object()) {
        out->write(failure("expected a JSON object"));
        return;
    }
    if (auto notify = request.find("notify"); notify != request.end()) {
        if (*notify != "interruption") {
            out->write(failure("unknown notification: " + notify->dump()));
            return;
        }
        post_interruption(interruption_user_info(request));
        return;
    }
    // A call without an id is still answered, with null as its id.
    const json id = request.value("id", json());
    const auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) {
        out->write(answer_line(id, error("expected \"cmd\" with a command name")));
        return;
    }
    const std::string name = cmd->get<std::string>();
    json args = request.value("args", json::object());
    // Counted first, because the reply may run before dispatch returns. Otherwise done() would
    // take the unsigned count below 0, and it would wrap around.
    calls->add();
    const bool handled =
        dispatcher.dispatch(name, std::move(args), [id, out, calls](Answer answer) {
            out->write(answer_line(id, answer));
            calls->done();
        });
    // No reply is expected for an unknown command, so the answer and the count are settled here.
    if (!handled) {
        out->write(answer_line(id, error(commands::not_found(name))));
        calls->done();
    }
}

}  // namespace

void run_request_loop(std::istream& in, const commands::Dispatcher& dispatcher,
                      const PostInterruption& post_interruption,
                      const std::shared_ptr<LineWriter>& out) {
    auto calls = std::make_shared<InFlight>();
    std::string text;
    while (std::getline(in, text)) {
        // Skips blank lines, including the lone "\r" that a Windows line ending leaves.
        if (text.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        handle_line(text, dispatcher, post_interruption, out, calls);
    }
    calls->wait_idle();
}

}  // namespace velmora::console
