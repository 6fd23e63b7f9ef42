#pragma once
// The console's application handle: every event the native side emits to the
// page becomes the line {"event": <name>, "payload": <payload>}.

#include <memory>

#include "line_writer.hpp"
#include "shell/app_handle.hpp"

namespace velmora::console {

class ConsoleAppHandle : public shell::AppHandle {
  public:
    explicit ConsoleAppHandle(std::shared_ptr<LineWriter> out) : out_(std::move(out)) {}

    void emit(const std::string& event, const nlohmann::ordered_json& payload) override;
    Result<std::filesystem::path> local_data_dir() const override;

  private:
    std::shared_ptr<LineWriter> out_;
};

}  // namespace velmora::console
