#pragma once
// A real local HTTP server for artwork tests: serves images of a chosen size,
// error pages, and counts the requests of each path.

#include <httplib.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <condition_variable>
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
        // /chunked/<anything>?size=N: N bytes without Content-Length.
        server_.Get(
            R"(/chunked/.*)", [this](const httplib::Request& request, httplib::Response& response) {
                count(request.path);
                const std::size_t size = std::stoul(request.get_param_value("size"));
                response.set_chunked_content_provider(
                    "image/png", [size](std::size_t offset, httplib::DataSink& sink) {
                        if (offset >= size) {
                            sink.done();
                            return true;
                        }
                        const std::string piece(std::min<std::size_t>(4096, size - offset), 'c');
                        return sink.write(piece.data(), piece.size());
                    });
            });
        // /slow/<anything>?size=N: ten bytes every 50 ms until N bytes (4000
        // unless given) are sent or the client goes.
        server_.Get(
            R"(/slow/.*)", [this](const httplib::Request& request, httplib::Response& response) {
                count(request.path);
                const std::size_t size =
                    request.has_param("size") ? std::stoul(request.get_param_value("size")) : 4000;
                response.set_chunked_content_provider(
                    "image/png", [size](std::size_t offset, httplib::DataSink& sink) {
                        if (offset >= size) {
                            sink.done();
                            return true;
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        return sink.write("ssssssssss", 10);
                    });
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

    // Waits until `path` was asked for `count` times.
    bool wait_for_requests(const std::string& path, int count,
                           std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return counted_.wait_for(lock, timeout, [&] {
            auto found = requests_.find(path);
            return found != requests_.end() && found->second >= count;
        });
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
        counted_.notify_all();
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable counted_;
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
