/*
 * Turns a command name and its JSON arguments into a coroutine whose answer goes to the responder.
 * dispatch() looks the name up in a table whose positions are the CommandId values, then starts
 * run_call(), which awaits the table entry and turns an exception into an error answer. Each entry
 * is an instance of call(), which reads the parameters, takes the state and runs the command's
 * body; the first step to fail supplies the answer. The enum, the table and the name length bounds
 * must change together.
 */
#include "commands/dispatcher.hpp"

#include <array>
#include <exception>
#include <type_traits>
#include <utility>

#include "commands/now_playing_commands.hpp"
#include "commands/player_commands.hpp"
#include "commands/storage_commands.hpp"
#include "runtime/task.hpp"

namespace velmora::commands {
namespace {

// The bounds match the table: "load" has 4 characters and "set_now_playing_playback_status" has
// 31. A name outside them is never found, even when it is listed, so a shorter or longer command
// must move them.
constexpr std::size_t kShortestName = 4;
constexpr std::size_t kLongestName = 31;

// The commands without an argument ignore whatever the call carries.
struct NoParams {};

template <class Record>
Result<Record> read_params(std::string_view command, const nlohmann::json& args) {
    if constexpr (std::is_same_v<Record, NoParams>) {
        return NoParams{};
    } else {
        // Arguments that are not an object, such as null or an array, end up like an object
        // without the key. A "params" key holding null does count as present and goes on to the
        // record's reader.
        const auto found = args.is_object() ? args.find("params") : args.end();
        if (found == args.end()) {
            return error(invalid_args(
                command, "command " + std::string(command) + " missing required key params"));
        }
        auto record = params::read<Record>(*found);
        if (!record) {
            return error(invalid_args(command, record.error()));
        }
        return record;
    }
}

// Chosen at compile time by the type the body wants. The last branch takes every type not named
// above it, so a new kind of state needs its own branch before it.
template <class State>
Result<State> take_state(const SharedState& state, std::string_view command) {
    if constexpr (std::is_same_v<State, OrchestratorSender>) {
        return state.orchestrator(command);
    } else if constexpr (std::is_same_v<State, DownloadSender>) {
        return state.downloads(command);
    } else {
        return state.media_controls(command);
    }
}

// Reads the record, then takes the state, then runs `Body` with both.
template <class State, class Record, auto Body>
asio::awaitable<Answer> call(std::string_view command, const nlohmann::json& args,
                             const SharedState& state) {
    // Nothing here runs until the coroutine is awaited, so the arguments and state behind these
    // references must still exist then; run_command() and its caller hold them.
    auto record = read_params<Record>(command, args);
    if (!record) {
        co_return error(record.error());
    }
    // Taken after the record, so a call with bad arguments reports those even when the state is
    // unavailable too.
    auto taken = take_state<State>(state, command);
    if (!taken) {
        co_return error(taken.error());
    }
    if constexpr (std::is_same_v<Record, NoParams>) {
        auto body = Body(std::move(*taken));
        co_return co_await std::move(body);
    } else {
        auto body = Body(std::move(*taken), std::move(*record));
        co_return co_await std::move(body);
    }
}

using Orch = OrchestratorSender;
using Down = DownloadSender;
using Media = std::shared_ptr<MediaControlsManager>;
namespace p = params;

// A plain function pointer lets instances of call() with different states, records and bodies
// share one table.
struct Command {
    std::string_view name;
    asio::awaitable<Answer> (*run)(std::string_view, const nlohmann::json&, const SharedState&);
};

// The media-controls commands talk to the system's media service in their
// first step; every other command only queues a request for a worker.
bool only_queues(CommandId id) {
    // Relies on the enum's order: the media commands are the last three, positions 19 to 21. A new
    // command that may block must go after this boundary, or its first step would run inside
    // dispatch().
    return id < CommandId::SetNowPlayingMetadata;
}

// In CommandId order.
constexpr std::array<Command, 22> kCommands = {{
    {"init_player", &call<Orch, p::InitPlayerParameters, &init_player>},
    {"load", &call<Orch, p::LoadParameters, &load>},
    {"play", &call<Orch, p::BaseParameters, &play>},
    {"pause", &call<Orch, p::BaseParameters, &pause>},
    {"stop", &call<Orch, p::BaseParameters, &stop>},
    {"seek", &call<Orch, p::SeekParameters, &seek>},
    {"get_volume", &call<Orch, p::BaseParameters, &get_volume>},
    {"set_volume", &call<Orch, p::SetVolumeParameters, &set_volume>},
    {"set_channel_volume", &call<Orch, p::SetChannelVolumeParameters, &set_channel_volume>},
    {"enable_channel", &call<Orch, p::EnableChannelParameters, &enable_channel>},
    {"disable_channel", &call<Orch, p::DisableChannelParameters, &disable_channel>},
    {"get_speakers", &call<Orch, NoParams, &get_speakers>},
    {"get_default_speaker", &call<Orch, NoParams, &get_default_speaker>},
    {"clear_zone_players", &call<Orch, NoParams, &clear_zone_players>},
    {"download_songs", &call<Down, p::DownloadSongsParameters, &download_songs>},
    {"delete_songs", &call<Down, p::DeleteSongsParameters, &delete_songs>},
    {"get_storage_usage", &call<Down, NoParams, &get_storage_usage>},
    {"clear_storage", &call<Down, NoParams, &clear_storage>},
    {"set_sentry_user", &call<Orch, p::SetSentryUserParameters, &set_sentry_user>},
    {"set_now_playing_metadata",
     &call<Media, p::SetNowPlayingMetadataParameters, &set_now_playing_metadata>},
    {"set_now_playing_volume",
     &call<Media, p::SetNowPlayingVolumeParameters, &set_now_playing_volume>},
    {"set_now_playing_playback_status",
     &call<Media, p::SetNowPlayingPlaybackStatusParameters, &set_now_playing_playback_status>},
}};

// Derived from the table at compile time, so a name's index here is also its table position and
// its CommandId.
constexpr std::array<std::string_view, kCommands.size()> kNames = [] {
    std::array<std::string_view, kCommands.size()> names{};
    for (std::size_t i = 0; i < kCommands.size(); ++i) {
        names[i] = kCommands[i].name;
    }
    return names;
}();

// Takes its parameters by value because the coroutine can outlive dispatch(); the shared pointer
// keeps the state alive until the answer is given.
asio::awaitable<void> run_call(CommandId id, nlohmann::json args,
                               std::shared_ptr<const SharedState> state, Responder respond) {
    // A placeholder, since Answer has no default constructor; both paths below replace it.
    Answer answer = null_answer();
    try {
        auto running = run_command(id, std::move(args), *state);
        answer = co_await std::move(running);
    } catch (...) {
        const auto failure = std::current_exception();
        runtime::report_task_failure(std::string(kNames[static_cast<std::size_t>(id)]), failure);
        answer = error(runtime::describe(failure));
    }
    // Kept apart from the first try, so an exception from the responder is reported but does not
    // lead to a second answer.
    try {
        respond(std::move(answer));
    } catch (...) {
        runtime::report_task_failure(
            "answer to " + std::string(kNames[static_cast<std::size_t>(id)]),
            std::current_exception());
    }
}

}  // namespace

// The span points at static storage, so it stays valid for the whole program.
std::span<const std::string_view> command_names() {
    return kNames;
}

std::optional<CommandId> find_command(std::string_view name) {
    if (name.size() < kShortestName || name.size() > kLongestName) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] == name) {
            // The position is the id: "get_volume" is found at 6, the seventh entry. The match is
            // exact, so "Play" finds nothing.
            return static_cast<CommandId>(i);
        }
    }
    return std::nullopt;
}

std::string not_found(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

std::string invalid_args(std::string_view command, std::string_view reason) {
    return "invalid args `params` for command `" + std::string(command) +
           "`: " + std::string(reason);
}

// The id indexes the table unchecked, so it must be a real CommandId. The arguments live in this
// coroutine's frame while the entry uses them by reference; the caller must keep the state alive
// until the end.
asio::awaitable<Answer> run_command(CommandId id, nlohmann::json args, const SharedState& state) {
    const auto& command = kCommands[static_cast<std::size_t>(id)];
    auto running = command.run(command.name, args, state);
    co_return co_await std::move(running);
}

Dispatcher::Dispatcher(asio::any_io_executor executor, std::shared_ptr<const SharedState> state)
    : executor_(std::move(executor)), state_(std::move(state)) {}

// False means an unknown name, and then the responder is never called. Otherwise the responder
// gets the answer, possibly before this returns: a queueing command with bad arguments fails
// without ever suspending.
bool Dispatcher::dispatch(std::string_view name, nlohmann::json args, Responder respond) const {
    const auto id = find_command(name);
    if (!id) {
        return false;
    }
    auto task = run_call(*id, std::move(args), state_, std::move(respond));
    if (only_queues(*id)) {
        // Checking the arguments and queueing the request cannot block, so it
        // happens here; the wait for the answer is the runtime's.
        runtime::start_detached_here(executor_, std::move(task), "command");
    } else {
        // Leaves the first step to the executor, so a slow media service does not hold up the
        // caller.
        runtime::spawn_detached(executor_, std::move(task), "command");
    }
    return true;
}

}  // namespace velmora::commands
