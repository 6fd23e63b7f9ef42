#include "app/application.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include <spdlog/spdlog.h>

#include "shell/plugins/plugins.hpp"
#include "updater/updater.hpp"

namespace velmora::app {
namespace {

struct ContextJob {
    std::function<Result<context::AppContext>()> work;
    std::optional<Result<context::AppContext>> result;
};

void* run_context_job(void* raw) {
    auto* job = static_cast<ContextJob*>(raw);
    try {
        job->result.emplace(job->work());
    } catch (const std::exception& e) {
        job->result.emplace(error(e.what()));
    }
    return nullptr;
}

// A restart starts the program file again (the one an update may have just
// replaced), without the launch's deep links (they were already delivered).
// The page's call was refused if the file could not start; should it still
// fail now, the program starts its own version again instead. Returns only
// when neither can start.
void restart(char** argv, const std::vector<std::string>& schemes) {
    std::vector<std::string> args;
    for (char** arg = argv; *arg != nullptr; ++arg) {
        args.emplace_back(*arg);
    }
    auto links = shell::plugins::deep_links_in(args, schemes);
    std::erase_if(args, [&links](const std::string& arg) {
        return std::find(links.begin(), links.end(), arg) != links.end();
    });
    const auto failed = updater::relaunch(args);
    const auto own = updater::relaunch("/proc/self/exe", args);
    std::fprintf(stderr, "%s; %s\n", failed.text().c_str(), own.text().c_str());
}

Status restart_possible() {
    if (auto possible = updater::check_relaunch(); !possible) {
        return error(possible.error().text());
    }
    return {};
}

}  // namespace

std::vector<std::unique_ptr<shell::Plugin>> default_plugins() {
    namespace p = shell::plugins;
    std::vector<std::unique_ptr<shell::Plugin>> plugins;
    plugins.push_back(p::single_instance());
    plugins.push_back(p::opener());
    plugins.push_back(p::deep_link());
    plugins.push_back(p::shell_commands());
    plugins.push_back(p::os());
    plugins.push_back(p::store());
    plugins.push_back(p::process(restart_possible));
    plugins.push_back(p::log());
    plugins.push_back(p::fs());
    return plugins;
}

Result<Result<context::AppContext>> build_context_on_big_stack(
    std::function<Result<context::AppContext>()> work) {
    ContextJob job{std::move(work), std::nullopt};
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0) {
        return error("unable to create thread with 8MiB stack");
    }
    const bool created = pthread_attr_setstacksize(&attr, kContextStackSize) == 0 &&
                         pthread_create(&thread, &attr, run_context_job, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!created) {
        return error("unable to create thread with 8MiB stack");
    }
    pthread_setname_np(thread, "gen-context");
    pthread_join(thread, nullptr);
    return std::move(*job.result);
}

int run_application(int argc, char** argv, AppWiring wiring) {
    // Resolved before an update can replace the program file.
    updater::running_program();
    // Steps 1 to 6 are collected first and applied to the shell once the
    // context exists (step 7); the shell runs last (step 8).
    auto plugins = default_plugins();
    auto setup = make_setup_step(std::move(wiring.setup));

    auto built = build_context_on_big_stack();
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().c_str());
        return 1;
    }
    if (!*built) {
        std::fprintf(stderr, "The generated context failed during its creation: %s\n",
                     built->error().c_str());
        return 101;
    }

    bool restarting = false;
    std::vector<std::string> schemes;
    int status = 0;
    {
        shell::AppShell shell(std::move(**built));
        schemes = shell.context().config.deep_link_schemes();
        shell::plugins::register_core_commands(shell);
        for (auto& plugin : plugins) {
            shell.add_plugin(std::move(plugin));
        }
        shell.set_setup(std::move(setup));
        shell.set_command_handler(std::move(wiring.commands));
        status = shell.run(argc, argv);
        restarting = shell.restart_requested();
        if (wiring.stop) {
            wiring.stop();
        }
    }
    if (restarting) {
        restart(argv, schemes);
        return 1;
    }
    return status;
}

}  // namespace velmora::app
