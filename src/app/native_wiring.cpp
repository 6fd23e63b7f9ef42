#include "app/native_wiring.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>

#include "commands/dispatcher.hpp"
#include "commands/shared_state.hpp"
#include "download_manager/download_manager.hpp"
#include "interruption/audio_session.hpp"
#include "orchestrator/orchestrator.hpp"
#include "os_media_controls/os_media_controls_manager.hpp"
#include "runtime/thread_pool.hpp"

namespace velmora::app {
namespace {

using download_manager::DownloadCommand;
using orchestrator::OrchestratorCommand;

// What the builder's steps hand to each other: the queues' receiving ends
// wait here between queue registration and the set-up step.
struct NativeParts {
    std::optional<runtime::Receiver<OrchestratorCommand>> orchestrator_rx;
    std::optional<runtime::Receiver<DownloadCommand>> downloads_rx;
    std::shared_ptr<commands::SharedState> state = std::make_shared<commands::SharedState>();
    // The commands' own runtime; lives as long as the process (the workers
    // have no shutdown step either).
    std::shared_ptr<runtime::ThreadPool> command_runtime;
    std::shared_ptr<commands::Dispatcher> dispatcher;
};

template <class Command>
runtime::Receiver<Command> register_queue(shell::AppShell& shell, commands::SharedState& state) {
    auto receiver = register_command_queue<Command>(shell);
    state.manage(*shell.state<runtime::Sender<Command>>());
    return receiver;
}

Status start_orchestrator(NativeParts& parts, std::shared_ptr<shell::AppHandle> handle) {
    if (!parts.orchestrator_rx) {
        return error("the orchestrator's queue was never registered");
    }
    try {
        orchestrator::start_orchestrator_thread(std::move(handle),
                                                std::move(*parts.orchestrator_rx))
            .detach();
    } catch (const std::system_error& e) {
        return error(e.what());
    }
    parts.orchestrator_rx.reset();
    return {};
}

void start_download_manager(NativeParts& parts, shell::AppShell& shell) {
    if (!parts.downloads_rx) {
        return;
    }
    auto stores = shell.stores();
    download_manager::start_download_manager_thread(
        shell.handle(), stores ? std::move(*stores) : nullptr, std::move(*parts.downloads_rx))
        .detach();
    parts.downloads_rx.reset();
}

}  // namespace

AppWiring native_wiring() {
    auto parts = std::make_shared<NativeParts>();
    const auto threads = std::max(2U, std::thread::hardware_concurrency());
    parts->command_runtime = std::make_shared<runtime::ThreadPool>("shell", threads);
    parts->dispatcher =
        std::make_shared<commands::Dispatcher>(parts->command_runtime->executor(), parts->state);

    AppWiring wiring;
    wiring.register_queues = [parts](shell::AppShell& shell) {
        parts->orchestrator_rx = register_queue<OrchestratorCommand>(shell, *parts->state);
        parts->downloads_rx = register_queue<DownloadCommand>(shell, *parts->state);
    };
    wiring.setup.audio_session = [] {
        interruption::setup_av_audio_session();
        interruption::activate_av_audio_session();
    };
    wiring.setup.start_orchestrator = [parts](std::shared_ptr<shell::AppHandle> handle) {
        return start_orchestrator(*parts, std::move(handle));
    };
    wiring.setup.start_download_manager = [parts](shell::AppShell& shell) {
        start_download_manager(*parts, shell);
    };
    wiring.setup.media_controls = [parts](shell::AppShell& shell, ImageCachePtr cache) {
        auto manager = std::make_shared<os_media_controls::OSMediaControlsManager>(
            shell.handle(), std::move(cache));
        manager->init();
        parts->state->manage(manager);
        shell.manage(std::move(manager));
        return Status{};
    };
    wiring.commands = [parts](const std::string& name, nlohmann::json args,
                              const shell::Reply& reply) {
        const bool known = parts->dispatcher->dispatch(
            name, std::move(args),
            [reply](commands::Answer answer) { reply.answer(std::move(answer)); });
        if (!known) {
            reply.reject(commands::not_found(name));
        }
    };
    return wiring;
}

}  // namespace velmora::app
