#pragma once
// Hands work to the main (GTK) thread, which owns the window and the page.

#include <functional>

namespace velmora::shell {

// Runs `work` on the main loop later, never inline; callable from any thread.
void post_to_main(std::function<void()> work);

}  // namespace velmora::shell
