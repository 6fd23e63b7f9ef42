/*
 * Builds one core and shares it with the hooks, so the workers the set-up step starts, the page's
 * commands and the final stop act on the same object. The core lives for as long as one of those
 * hooks still holds it.
 */
#include "app/native_wiring.hpp"

#include <memory>

#include "commands/answer.hpp"
#include "core/native_core.hpp"

namespace velmora::app {

AppWiring native_wiring() {
    auto core = std::make_shared<core::NativeCore>();

    AppWiring wiring;
    wiring.setup.audio_session = [core] { core->start_audio_session(); };
    wiring.setup.start_orchestrator = [core](std::shared_ptr<shell::AppHandle> handle) {
        return core->start_orchestrator(std::move(handle));
    };
    wiring.setup.start_download_manager = [core](shell::AppShell& shell) {
        auto stores = shell.stores();
        // When the shell has no stores to give, the manager starts with a null pointer and the
        // set-up step carries on.
        core->start_download_manager(shell.handle(), stores ? std::move(*stores) : nullptr);
    };
    wiring.setup.media_controls = [core](shell::AppShell& shell, ImageCachePtr cache) {
        core->start_media_controls(shell.handle(), std::move(cache));
        return Status{};
    };
    wiring.commands = [core](const std::string& name, nlohmann::json args,
                             const shell::Reply& reply) {
        // The callback copies the reply, so an answer that comes after this handler has returned
        // does not lean on the caller's reference.
        const bool known = core->dispatcher().dispatch(
            name, std::move(args), [reply](Answer answer) { reply.answer(std::move(answer)); });
        if (!known) {
            reply.reject(commands::not_found(name));
        }
    };
    wiring.stop = [core] { core->stop(); };
    return wiring;
}

}  // namespace velmora::app
