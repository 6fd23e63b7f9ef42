#pragma once
// A real local HTTP server for artwork tests: serves images of a chosen size,
// error pages, and counts the requests of each path.

#include <httplib.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace velmora::testing {

class ImageServer {
  public:
    ImageServer() {
        // /image/<anything>?size=N answers N bytes of image data.
        server_.Get(
            R"(/image/.*)", [this](const httplib::Request& request, httplib::Response& response) {
                count(request.path);
                std::size_t size =
                    request.has_param("size") ? std::stoul(request.get_param_value("size")) : 16;
                response.set_content(std::string(size, 'i'), "image/png");
            });
        server_.Get(R"(/missing/.*)",
                    [this](const httplib::Request& request, httplib::Response& response) {
                        count(request.path);
                        response.status = 404;
                        response.set_content("<html><body>Not Found</body></html>", "text/html");
                    });
        // One worker: requests are tiny, and the library's own pool shares
        // state between its workers in ways TSan cannot follow.
        server_.new_task_queue = [] { return new httplib::ThreadPool(1); };
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    ~ImageServer() {
        server_.stop();
        thread_.join();
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    int requests(const std::string& path) const {
        std::lock_guard lock(mutex_);
        auto found = requests_.find(path);
        return found == requests_.end() ? 0 : found->second;
    }

  private:
    void count(const std::string& path) {
        std::lock_guard lock(mutex_);
        ++requests_[path];
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, int> requests_;
};

// Runs one awaitable to completion on a private io_context and returns its
// value (wrapped because the result types have no default value).
template <class T>
T run_awaitable(asio::awaitable<T> work) {
    asio::io_context io;
    auto future = asio::co_spawn(
        io, [&]() -> asio::awaitable<std::optional<T>> { co_return co_await std::move(work); },
        asio::use_future);
    io.run();
    return std::move(*future.get());
}

}  // namespace velmora::testing
