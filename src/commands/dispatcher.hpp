#pragma once
// The page's 22 native commands: recognises a call by its name and runs it as
// its own coroutine on the shell's runtime, which answers the call once.
//
//   auto state = std::make_shared<SharedState>();
//   state->manage(orchestrator_sender);
//   state->manage(download_sender);
//   Dispatcher dispatcher(shell_pool.executor(), state);
//   if (!dispatcher.dispatch(name, args, [reply](Answer a) { reply.answer(std::move(a)); })) {
//       reply.reject(not_found(name));
//   }

#include <asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/answer.hpp"
#include "commands/shared_state.hpp"

namespace velmora::commands {

enum class CommandId : std::uint8_t {
    InitPlayer,
    Load,
    Play,
    Pause,
    Stop,
    Seek,
    GetVolume,
    SetVolume,
    SetChannelVolume,
    EnableChannel,
    DisableChannel,
    GetSpeakers,
    GetDefaultSpeaker,
    ClearZonePlayers,
    DownloadSongs,
    DeleteSongs,
    GetStorageUsage,
    ClearStorage,
    SetSentryUser,
    SetNowPlayingMetadata,
    SetNowPlayingVolume,
    SetNowPlayingPlaybackStatus,
};

// The 22 names, in CommandId order.
std::span<const std::string_view> command_names();

// Exact, case-sensitive match; nullopt for any other name.
std::optional<CommandId> find_command(std::string_view name);

// "Command <name> not found": how the shell refuses a name no one handles.
std::string not_found(std::string_view name);

// "invalid args `params` for command `<name>`: <reader's text>"
std::string invalid_args(std::string_view command, std::string_view reason);

// Called once with the call's answer: from a runtime thread, or from the
// thread that dispatched the call when it is settled before its first wait
// (bad arguments, a closed queue).
using Responder = std::function<void(Answer)>;

class Dispatcher {
  public:
    Dispatcher(asio::any_io_executor executor, std::shared_ptr<const SharedState> state);

    // Any thread; never blocks. False (and `respond` untouched) for a name that
    // is not a native command; otherwise the call's task is started and
    // answers through `respond`. A command that hands its request to a worker
    // checks its arguments and queues the request on the calling thread, then
    // waits for the answer on the runtime.
    bool dispatch(std::string_view name, nlohmann::json args, Responder respond) const;

  private:
    asio::any_io_executor executor_;
    std::shared_ptr<const SharedState> state_;
};

// Runs one call to its end: reads `params`, takes the state, runs the body.
// The dispatcher spawns this; tests may await it directly.
asio::awaitable<Answer> run_command(CommandId id, nlohmann::json args, const SharedState& state);

}  // namespace velmora::commands
