#pragma once
// The native core: the two command queues, the state the native commands
// share, the runtime they run on with their dispatcher, and the long-lived
// workers (audio session, orchestrator thread, download manager thread, OS
// media controls). The program and velmora-console both put it together
// here, so both start and stop the same way.
//
//   core::NativeCore core;
//   core.start_audio_session();
//   core.start_orchestrator(handle);
//   core.start_download_manager(handle, stores);
//   core.start_media_controls(handle, std::move(cache));
//   core.dispatcher().dispatch(name, args, done);   // any thread
//   core.stop();                                    // or let the destructor
//
// Stopping goes in this order, each step joined before the next: the
// orchestrator (its zones stop, devices close), the download manager (its
// queue is drained, running playlist downloads stop), the commands' runtime,
// the media controls, the playback report pump, and last the threads that
// own their work (song transfers, updater steps). Then "Native core stopped"
// is logged.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

#include "base/result.hpp"
#include "commands/dispatcher.hpp"
#include "commands/shared_state.hpp"
#include "image_cache/image_cache.hpp"
#include "orchestrator/orchestrator.hpp"
#include "runtime/channel.hpp"
#include "runtime/thread_pool.hpp"
#include "shell/app_handle.hpp"
#include "store/store.hpp"

namespace velmora::core {

inline constexpr const char* kStoppedLine = "Native core stopped";

// How long stop() waits for the threads that own their work to end.
inline constexpr std::chrono::seconds kOwnedThreadsGrace{10};

class NativeCore {
  public:
    // The queues (their senders registered as shared state), the commands'
    // runtime and the dispatcher. No worker runs yet.
    NativeCore();
    ~NativeCore();
    NativeCore(const NativeCore&) = delete;
    NativeCore& operator=(const NativeCore&) = delete;

    const commands::Dispatcher& dispatcher() const { return *dispatcher_; }
    commands::SharedState& state() { return *state_; }

    // The workers, in the order the set-up step starts them. Each starts once;
    // a second call does nothing.
    void start_audio_session();
    // Fails only when no thread can be made.
    Status start_orchestrator(std::shared_ptr<shell::AppHandle> handle,
                              orchestrator::OrchestratorOptions options = {});
    // `stores`: the open stores the page shares (the offline catalogue);
    // none: the catalogue reads as empty.
    void start_download_manager(std::shared_ptr<shell::AppHandle> handle,
                                std::shared_ptr<store::StoreCollection> stores);
    // Registers the media controls manager as shared state. Without a session
    // bus nothing is registered (the now-playing commands then answer that
    // their state is not managed).
    void start_media_controls(std::shared_ptr<shell::AppHandle> handle,
                              std::unique_ptr<image_cache::ImageCache> cache);

    // Stops and joins every worker in order (see above). Idempotent; must
    // not be called from one of the core's own threads.
    void stop();

  private:
    std::shared_ptr<commands::SharedState> state_ = std::make_shared<commands::SharedState>();
    std::optional<runtime::Receiver<orchestrator::OrchestratorCommand>> orchestrator_rx_;
    std::optional<runtime::Receiver<download_manager::DownloadCommand>> downloads_rx_;
    std::optional<commands::DownloadSender> downloads_tx_;  // closed to stop the manager
    std::unique_ptr<runtime::ThreadPool> command_runtime_;
    std::unique_ptr<commands::Dispatcher> dispatcher_;
    std::stop_source orchestrator_stop_;
    std::thread orchestrator_;
    std::thread downloads_;
    bool audio_session_ = false;
    bool stopped_ = false;
};

}  // namespace velmora::core
