#pragma once
// A velmora-console started for each test in a temporary HOME (XDG folders
// under it), with the helpers the console tests share.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/console_process.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"

namespace velmora::testing {

class ConsoleTest : public ::testing::Test {
  protected:
    // Skips without the test environment; otherwise starts the console.
    void SetUp() override;

    // (Re)starts the console; `overrides` win over the temporary XDG folders.
    void start_console(const std::map<std::string, std::string>& overrides = {});

    // The answer of a call that must succeed.
    nlohmann::json ok(const std::string& cmd,
                      const nlohmann::json& args = nlohmann::json::object());
    // The error text of a call that must fail.
    std::string failure(const std::string& cmd,
                        const nlohmann::json& args = nlohmann::json::object());

    // The id of the speaker whose name is `name`.
    std::string speaker_id(const std::string& name);

    // The next player event `name` of `zone`.
    std::optional<nlohmann::json> next_event(
        const std::string& name, const std::string& zone, std::size_t& from,
        std::chrono::milliseconds timeout = velmora::test::kEventDeadline);

    // The application's data (and local data) folder.
    std::filesystem::path data_dir() const { return home_.path() / "data/com.velmoraapp"; }
    std::filesystem::path songs_dir() const { return data_dir() / "songs"; }

    TempDir home_;
    std::unique_ptr<ConsoleProcess> console_;
};

}  // namespace velmora::testing
