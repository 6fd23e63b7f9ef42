/*
 * Owns the command queues, the thread pool that runs commands and the long-lived workers, and
 * takes them down in a fixed order. The constructor makes both queues, shares their senders
 * through state_ and keeps the receivers until a start method hands each to its thread. An emptied
 * receiver therefore marks a worker as started. stop() ends the producers of work before the pool
 * and the shared services they may use.
 */
#include "core/native_core.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "download_manager/download_manager.hpp"
#include "interruption/audio_session.hpp"
#include "logging/logger.hpp"
#include "multi_channel_player/report_pump.hpp"
#include "os_media_controls/os_media_controls_manager.hpp"
#include "runtime/thread.hpp"

namespace velmora::core {
namespace {

auto log() {
    return logging::logger("core");
}

// A variable that is set but empty counts as no bus.
bool has_session_bus() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return bus != nullptr && *bus != '\0';
}

void join(std::thread& thread) {
    // A worker that was not started leaves a default std::thread, on which join() would throw.
    if (thread.joinable()) {
        thread.join();
    }
}

}  // namespace

NativeCore::NativeCore() {
    auto [orchestrator_tx, orchestrator_rx] =
        runtime::make_channel<orchestrator::OrchestratorCommand>(runtime::kCommandQueueBound);
    auto [downloads_tx, downloads_rx] =
        runtime::make_channel<download_manager::DownloadCommand>(runtime::kCommandQueueBound);
    state_->manage(std::move(orchestrator_tx));
    // Copied, not moved: the core keeps its own sender in downloads_tx_ so that stop() can close
    // the queue. The orchestrator is stopped through its stop token instead.
    state_->manage(downloads_tx);
    orchestrator_rx_.emplace(std::move(orchestrator_rx));
    downloads_rx_.emplace(std::move(downloads_rx));
    downloads_tx_.emplace(std::move(downloads_tx));
    // hardware_concurrency() may return 0 when the count is unknown; the pool gets at least 2
    // threads, and 8 when it reports 8.
    command_runtime_ = std::make_unique<runtime::ThreadPool>(
        "shell", std::max(2U, std::thread::hardware_concurrency()));
    dispatcher_ = std::make_unique<commands::Dispatcher>(command_runtime_->executor(), state_);
}

NativeCore::~NativeCore() {
    // Destroying a std::thread that is still joinable would terminate the process, so the workers
    // must be joined before the members go.
    stop();
}

void NativeCore::start_audio_session() {
    if (!std::exchange(audio_session_, true)) {
        interruption::setup_av_audio_session();
        interruption::activate_av_audio_session();
    }
}

Status NativeCore::start_orchestrator(std::shared_ptr<shell::AppHandle> handle,
                                      orchestrator::OrchestratorOptions options) {
    // The receiver is gone once the thread has started, so a repeated call reports success without
    // starting another.
    if (!orchestrator_rx_) {
        return {};
    }
    try {
        orchestrator_ = orchestrator::start_orchestrator_thread(
            std::move(handle), std::move(*orchestrator_rx_), std::move(options),
            orchestrator_stop_.get_token());
    } catch (const std::system_error& e) {
        return error(e.what());
    }
    orchestrator_rx_.reset();
    return {};
}

void NativeCore::start_download_manager(std::shared_ptr<shell::AppHandle> handle,
                                        std::shared_ptr<store::StoreCollection> stores) {
    if (!downloads_rx_) {
        return;
    }
    downloads_ = download_manager::start_download_manager_thread(
        std::move(handle), std::move(stores), std::move(*downloads_rx_));
    downloads_rx_.reset();
}

void NativeCore::start_media_controls(std::shared_ptr<shell::AppHandle> handle,
                                      std::unique_ptr<image_cache::ImageCache> cache) {
    if (!has_session_bus()) {
        log()->warn("No session bus: the OS media controls are not started");
        return;
    }
    auto manager = std::make_shared<os_media_controls::OSMediaControlsManager>(std::move(handle),
                                                                               std::move(cache));
    // Registered after init() returns, so commands cannot find the manager through the shared
    // state before then.
    manager->init();
    state_->manage(std::move(manager));
}

void NativeCore::stop() {
    // The flag is a plain bool, which makes repeated calls harmless but not calls that overlap on
    // different threads.
    if (std::exchange(stopped_, true)) {
        return;
    }
    // The zones first: their songs stop, their devices close, and nothing
    // plays or reports any more.
    orchestrator_stop_.request_stop();
    join(orchestrator_);
    // The manager drains its queue (later sends fail) and stops the
    // playlist downloads still running; their last catalogue writes land.
    downloads_tx_->close();
    join(downloads_);
    // Calls still waiting were answered with a closed queue or are dropped.
    command_runtime_->stop();
    command_runtime_->join();
    // Comes after the pool is joined, so no command running there can still be using the manager.
    state_->manage(std::shared_ptr<os_media_controls::OSMediaControlsManager>{});
    multi_channel_player::stop_report_pump();
    // Threads that outlast the grace period are counted and logged, and the stop still completes.
    if (const auto left = runtime::join_owned_threads(kOwnedThreadsGrace); left > 0) {
        log()->error("{} worker threads did not end in time", left);
    }
    log()->info(kStoppedLine);
}

}  // namespace velmora::core
