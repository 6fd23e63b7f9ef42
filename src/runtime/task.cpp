#include "runtime/task.hpp"

#include "logging/logger.hpp"

#include <mutex>
#include <utility>

namespace velmora::runtime {

namespace {

std::mutex& hook_mutex() {
    static std::mutex m;
    return m;
}

CrashHook& hook_slot() {
    static CrashHook hook;
    return hook;
}

}  // namespace

void set_crash_hook(CrashHook hook) {
    std::lock_guard lock(hook_mutex());
    hook_slot() = std::move(hook);
}

void report_crash(const std::string& what) {
    CrashHook hook;
    {
        std::lock_guard lock(hook_mutex());
        hook = hook_slot();
    }
    if (!hook) {
        return;
    }
    try {
        hook(what);
    } catch (...) {
        // The crash reporter failing must not take the thread down with it.
    }
}

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

void report_task_failure(const std::string& name, const std::exception_ptr& error) {
    const auto what = describe(error);
    try {
        logging::logger("runtime")->error("{} failed: {}", name, what);
    } catch (...) {
        // Logging is best effort here; the crash hook still hears of it.
    }
    report_crash(what);
}

namespace {

// Runs a function at once on the calling thread. A detached task's completion
// only reports a failure; posted to the task's executor, as Asio does for a
// task that never suspended, it would wake another worker for nothing.
struct InlineExecutor {
    asio::execution_context* context;

    asio::execution_context& query(asio::execution::context_t) const noexcept { return *context; }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
        return asio::execution::blocking.always;
    }
    // Asio's post asks for a never-blocking executor; the completion is the
    // task's last step, so running it here is what the task would do next.
    InlineExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }
    template <class F>
    void execute(F&& f) const {
        std::forward<F>(f)();
    }
    bool operator==(const InlineExecutor& other) const noexcept { return context == other.context; }
    bool operator!=(const InlineExecutor& other) const noexcept { return !(*this == other); }
};

// A detached task's completion: reports an escaped failure, run inline.
auto failure_report(const asio::any_io_executor& executor, std::string task_name) {
    auto& context = asio::query(executor, asio::execution::context);
    return asio::bind_executor(InlineExecutor{&context},
                               [name = std::move(task_name)](const std::exception_ptr& error) {
                                   if (error) {
                                       report_task_failure(name, error);
                                   }
                               });
}

// Set while start_detached_here starts a task on this thread; the task's
// first hand-over to its executor takes it and runs on the spot.
thread_local bool t_starting_here = false;

// The runtime's executor, except that its first plain execute while a task is
// being started here runs inline. Never-blocking requests (posts) always go to
// the runtime.
class StartHereExecutor {
  public:
    StartHereExecutor(asio::any_io_executor inner, bool may_run_here)
        : inner_(std::move(inner)), may_run_here_(may_run_here) {}

    asio::execution_context& query(asio::execution::context_t) const noexcept {
        return asio::query(inner_, asio::execution::context);
    }

    StartHereExecutor require(asio::execution::blocking_t::never_t never) const {
        return {asio::require(inner_, never), false};
    }

    template <
        class Property,
        std::enable_if_t<asio::can_prefer<const asio::any_io_executor&, Property>::value, int> = 0>
    StartHereExecutor prefer(const Property& property) const {
        return {asio::prefer(inner_, property), may_run_here_};
    }

    template <class F>
    void execute(F&& f) const {
        if (may_run_here_ && t_starting_here) {
            t_starting_here = false;
            std::forward<F>(f)();
            return;
        }
        asio::execution::execute(inner_, std::forward<F>(f));
    }

    bool operator==(const StartHereExecutor& other) const noexcept {
        return inner_ == other.inner_ && may_run_here_ == other.may_run_here_;
    }
    bool operator!=(const StartHereExecutor& other) const noexcept { return !(*this == other); }

  private:
    asio::any_io_executor inner_;
    bool may_run_here_;
};

}  // namespace

void spawn_detached(const asio::any_io_executor& executor, asio::awaitable<void> task,
                    std::string task_name) {
    asio::co_spawn(executor, std::move(task), failure_report(executor, std::move(task_name)));
}

void start_detached_here(const asio::any_io_executor& executor, asio::awaitable<void> task,
                         std::string task_name) {
    const asio::any_io_executor start_here(StartHereExecutor(executor, true));
    t_starting_here = true;
    try {
        asio::co_spawn(start_here, std::move(task), failure_report(executor, std::move(task_name)));
    } catch (...) {
        t_starting_here = false;
        throw;
    }
    t_starting_here = false;
}

}  // namespace velmora::runtime
