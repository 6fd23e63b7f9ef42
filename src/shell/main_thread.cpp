/*
 * Boxes a task on the heap and queues it as a one-shot GLib idle source, which deletes it
 * afterwards.
 */
#include "shell/main_thread.hpp"

#include <glib.h>

#include <spdlog/spdlog.h>

namespace velmora::shell {

void post_to_main(std::function<void()> work) {
    auto* boxed = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            // A C++ exception must not unwind through GLib's C main loop.
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (const std::exception& e) {
                spdlog::error("main-thread task failed: {}", e.what());
            }
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace velmora::shell
