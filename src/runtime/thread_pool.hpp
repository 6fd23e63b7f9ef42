#pragma once
// An Asio runtime with its own worker threads: an io_context kept alive by a
// work guard and run by N named threads. A handler that throws is reported
// (see task.hpp) and its worker goes back to running the others.
//
//   ThreadPool pool("orchestrator", 64);
//   spawn_detached(pool.executor(), run_loop(), "orchestrator loop");
//   ...
//   pool.join();   // or let the destructor stop and join
//
// Any thread may call executor() and stop(); join() and the destructor must
// not be called from one of the pool's own workers.

#include <asio.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::runtime {

class ThreadPool {
  public:
    ThreadPool(std::string name, std::size_t threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    asio::any_io_executor executor() { return context_.get_executor(); }
    asio::io_context& context() { return context_; }

    // Ends the workers as soon as they finish their current handler; pending
    // work is abandoned.
    void stop();
    // Lets the workers finish all outstanding work, then joins them.
    void join();

  private:
    void run_worker();

    asio::io_context context_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> workers_;
};

}  // namespace velmora::runtime
