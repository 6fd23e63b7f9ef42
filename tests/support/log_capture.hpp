/*
 * Collects log lines in memory by adding a sink of its own to the shared sinks and taking it out
 * again on destruction. Logging threads append to the sink's list; the query methods work on
 * copies of it, so a test can ask while other threads still log. Lines logged before construction
 * are not in it, and the record goes away with the object.
 */
#pragma once
// Records the lines of the program's loggers while it lives, for tests that
// check log texts: "<target> <level> <message>" per line.

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "logging/logger.hpp"
#include "support/time_scale.hpp"

namespace velmora::test {

class LogCapture {
  public:
    struct Line {
        std::string target;
        std::string level;
        std::string message;
    };

    LogCapture() : sink_(std::make_shared<Sink>()) { logging::shared_sinks()->add_sink(sink_); }
    ~LogCapture() { logging::shared_sinks()->remove_sink(sink_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const {
        std::lock_guard lock(sink_->lines_mutex);
        return sink_->lines;
    }

    // Messages of one module ("orchestrator") at one level ("info", "error", ...
    // or empty for every level), in order.
    std::vector<std::string> messages(const std::string& module,
                                      const std::string& level = {}) const {
        std::vector<std::string> out;
        const auto target = logging::target_of(module);
        for (const auto& line : lines()) {
            if (line.target == target && (level.empty() || line.level == level)) {
                out.push_back(line.message);
            }
        }
        return out;
    }

    bool contains(const std::string& module, const std::string& message,
                  const std::string& level = {}) const {
        const auto all = messages(module, level);
        // The whole message has to be equal; a part of it does not count.
        return std::find(all.begin(), all.end(), message) != all.end();
    }

    std::size_t count(const std::string& module, const std::string& message) const {
        const auto all = messages(module);
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), message));
    }

    // Waits up to `timeout` for the line to appear.
    bool wait_for(const std::string& module, const std::string& message,
                  std::chrono::milliseconds timeout = kEventDeadline) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (contains(module, message)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // One more look after the deadline catches a line that came during the last sleep, and
        // gives a zero timeout its one check.
        return contains(module, message);
    }

  private:
    struct Sink final : spdlog::sinks::base_sink<std::mutex> {
        // base_sink already locks around sink_it_, but with a mutex of its own; this one is what
        // lines() shares with the writer.
        mutable std::mutex lines_mutex;
        std::vector<Line> lines;

      protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            const auto level = spdlog::level::to_string_view(msg.level);
            std::lock_guard lock(lines_mutex);
            // The message holds views that are only valid during this call, so the text is copied.
            // payload is the bare message, without the sink's pattern applied.
            lines.push_back(Line{std::string(msg.logger_name.begin(), msg.logger_name.end()),
                                 std::string(level.begin(), level.end()),
                                 std::string(msg.payload.begin(), msg.payload.end())});
        }
        // Nothing is buffered, so there is nothing to flush.
        void flush_() override {}
    };

    std::shared_ptr<Sink> sink_;
};

}  // namespace velmora::test
