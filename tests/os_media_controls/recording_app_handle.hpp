#pragma once
// An application handle that keeps every emitted event, for tests.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/app_handle.hpp"
#include "support/time_scale.hpp"

namespace velmora::testing {

struct EmittedEvent {
    std::string name;
    std::string payload;  // the JSON text

    bool operator==(const EmittedEvent&) const = default;
};

class RecordingAppHandle : public shell::AppHandle {
  public:
    void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({event, payload.dump()});
        changed_.notify_all();
    }

    Result<std::filesystem::path> local_data_dir() const override {
        return error("no local data directory in tests");
    }

    // Waits for the event after the `seen` first ones; empty when none comes.
    std::optional<EmittedEvent> next(
        std::size_t& seen, std::chrono::milliseconds timeout = velmora::test::kEventDeadline) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [&] { return events_.size() > seen; })) {
            return std::nullopt;
        }
        return events_[seen++];
    }

    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return events_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<EmittedEvent> events_;
};

}  // namespace velmora::testing
