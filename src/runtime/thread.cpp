#include "runtime/thread.hpp"

#include <pthread.h>

#include <exception>
#include <utility>

#include "runtime/task.hpp"

namespace velmora::runtime {

namespace {

constexpr std::size_t kNameLimit = 15;

void name_this_thread(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, kNameLimit).c_str());
}

}  // namespace

std::thread run_thread(std::string name, std::function<void()> fn) {
    return std::thread([name = std::move(name), fn = std::move(fn)] {
        name_this_thread(name);
        try {
            fn();
        } catch (...) {
            report_task_failure(name, std::current_exception());
        }
    });
}

}  // namespace velmora::runtime
