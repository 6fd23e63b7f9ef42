/*
 * Each worker stays in context_.run() until the context is stopped or, once join drops the work
 * guard, has nothing left to do.
 */
#include "runtime/thread_pool.hpp"

#include "runtime/task.hpp"
#include "runtime/thread.hpp"

namespace velmora::runtime {

ThreadPool::ThreadPool(std::string name, std::size_t threads)
    : context_(static_cast<int>(threads)), work_(asio::make_work_guard(context_)) {
    workers_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        workers_.push_back(run_thread(name + "-" + std::to_string(i), [this] { run_worker(); }));
    }
}

ThreadPool::~ThreadPool() {
    stop();
    join();
}

void ThreadPool::run_worker() {
    for (;;) {
        try {
            // A throwing handler leaves run() without stopping the context, so the loop can enter
            // it again without restart().
            context_.run();
            return;
        } catch (...) {
            report_task_failure("runtime worker", std::current_exception());
        }
    }
}

void ThreadPool::stop() {
    context_.stop();
}

void ThreadPool::join() {
    work_.reset();
    for (auto& worker : workers_) {
        // Lets the destructor join again after an explicit join().
        if (worker.joinable()) {
            worker.join();
        }
    }
}

}  // namespace velmora::runtime
