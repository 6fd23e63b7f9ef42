#pragma once
// Starting detached coroutines so that nothing escapes them (threads:
// runtime/thread.hpp).
//
// A failure that escapes a task or thread ends only that task or thread: it is
// logged at error under `velmora_desktop_lib::runtime` as
// "<name> failed: <what>" and handed to the process-wide crash hook, which the
// crash-report module installs (until then it does nothing).

#include <asio.hpp>
#include <exception>
#include <functional>
#include <string>

namespace velmora::runtime {

using CrashHook = std::function<void(const std::string& what)>;

// Any thread. Replaces the hook; an empty function restores the no-op.
void set_crash_hook(CrashHook hook);

// Any thread: passes `what` to the crash hook (a throwing hook is ignored).
void report_crash(const std::string& what);

// The text of an exception: its what(), or "unknown exception".
std::string describe(const std::exception_ptr& error);

// Logs "<name> failed: <what>" and reports it as a crash.
void report_task_failure(const std::string& name, const std::exception_ptr& error);

// Any thread: runs `task` detached on `executor`; an escaping exception is
// reported as above and the executor keeps running.
void spawn_detached(const asio::any_io_executor& executor, asio::awaitable<void> task,
                    std::string task_name);

// As spawn_detached, but the task's first step runs at once on the calling
// thread, up to its first wait; from then on it resumes on `executor` as any
// task does. For callers that start short tasks from a thread outside the
// runtime and whose first step never blocks (it queues a request): it saves
// the hand-over to a worker on the path of every call. Anything the first
// step posts still goes to `executor`.
void start_detached_here(const asio::any_io_executor& executor, asio::awaitable<void> task,
                         std::string task_name);

}  // namespace velmora::runtime
