#pragma once
// Standard output as a stream of JSON lines: answers from runtime threads and
// events from the workers' threads, one whole line at a time.

#include <cstdio>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora::console {

class LineWriter {
  public:
    explicit LineWriter(std::FILE* out) : out_(out) {}

    // Any thread. Invalid UTF-8 in a text is replaced rather than refused.
    void write(const nlohmann::ordered_json& line) {
        std::string text =
            line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        text.push_back('\n');
        std::lock_guard lock(mutex_);
        std::fwrite(text.data(), 1, text.size(), out_);
        std::fflush(out_);
    }

  private:
    std::mutex mutex_;
    std::FILE* out_;
};

}  // namespace velmora::console
