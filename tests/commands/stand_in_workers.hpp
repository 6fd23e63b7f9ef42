#pragma once
// Loops that stand in for the orchestrator and the download manager: they
// take requests from the real queues, keep a short description of each and
// answer the ones that carry a reply channel, or drop them unanswered.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download_manager/download_command.hpp"
#include "orchestrator/orchestrator_command.hpp"
#include "runtime/channel.hpp"

namespace velmora::testing {

// One-line description of a request, with every field the command moved in.
std::string describe(const orchestrator::OrchestratorCommand& request);
std::string describe(const download_manager::DownloadCommand& request);

// Answers of the stand-in orchestrator.
orchestrator::SpeakerResponse sample_speaker(const std::string& id, std::uint16_t channels);

template <class Command>
class StandInWorker {
  public:
    // `answer` runs on the worker's thread for every request, in queue order.
    template <class Answer>
    StandInWorker(runtime::Receiver<Command> receiver, Answer answer)
        : thread_([this, receiver = std::move(receiver), answer]() mutable {
              while (auto request = receiver.blocking_receive()) {
                  {
                      std::lock_guard lock(mutex_);
                      seen_.push_back(describe(*request));
                  }
                  answer(*request);
              }
          }) {}
    ~StandInWorker() { join(); }

    // Waits for the loop to end: once every sender is gone or one closed it.
    void join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    std::vector<std::string> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
    std::thread thread_;
};

// Answers every request with a reply: pause 12500 ms, volume 0.5, two
// speakers, the default speaker, "1.50 KB", and `delete_failure` for deletions.
void answer_orchestrator(orchestrator::OrchestratorCommand& request);
void answer_downloads(download_manager::DownloadCommand& request,
                      const std::string& delete_failure);
// Drops every reply channel unanswered.
template <class Command>
void drop_reply(Command&) {}

}  // namespace velmora::testing
