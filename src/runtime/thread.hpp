#pragma once
// The one way the program starts a thread of its own. The thread carries its
// role as its name (what `ps -T` and a debugger show), a failure escaping it
// is logged and reported as a crash (see task.hpp) and ends only that thread,
// and the caller gets it joinable: it joins it, or detaches it when the
// thread's work owns itself.
//
// The exceptions: threads that libraries start (libpulse's main loop, the web
// view's), the crash-report sender, which sits below this module, and the
// application context's builder, which needs a stack size std::thread cannot
// set.

#include <functional>
#include <string>
#include <thread>

namespace velmora::runtime {

// Any thread. `name` is cut to the 15 characters Linux keeps.
std::thread run_thread(std::string name, std::function<void()> fn);

}  // namespace velmora::runtime
