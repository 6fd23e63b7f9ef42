#pragma once
// The one way the program starts a thread of its own. The thread carries its
// role as its name (what `ps -T` and a debugger show), a failure escaping it
// is logged and reported as a crash (see task.hpp) and ends only that thread,
// and the caller gets it joinable and joins it. A thread whose work owns
// itself (a transfer, a playlist download) is started with run_owned_thread
// instead: the process joins it at its end.
//
// The exceptions: threads that libraries start (libpulse's main loop, the web
// view's), the crash-report sender, which sits below this module, and the
// application context's builder, which needs a stack size std::thread cannot
// set.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

namespace velmora::runtime {

// Any thread. `name` is cut to the 15 characters Linux keeps.
std::thread run_thread(std::string name, std::function<void()> fn);

// Any thread: a thread nobody waits on by hand. Its end is noted, and
// join_owned_threads joins it (those that ended earlier are joined by the
// next start, so none piles up).
void run_owned_thread(std::string name, std::function<void()> fn);

// Waits until every owned thread has ended, for at most `timeout`, and joins
// them; answers how many were still running at the deadline (those are
// left detached). The program calls it last, once its workers are stopped.
std::size_t join_owned_threads(std::chrono::milliseconds timeout);

// Owned threads running now.
std::size_t owned_threads();

}  // namespace velmora::runtime
