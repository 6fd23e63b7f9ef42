#include "runtime/thread.hpp"

#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/task.hpp"

namespace velmora::runtime {

namespace {

constexpr std::size_t kNameLimit = 15;

void name_this_thread(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, kNameLimit).c_str());
}

// The owned threads: running ones by id; ended ones wait to be joined.
struct OwnedThreads {
    std::mutex mutex;
    std::condition_variable ended;
    std::unordered_map<std::thread::id, std::thread> running;
    std::vector<std::thread> finished;

    static OwnedThreads& instance() {
        // Never destroyed: an owned thread may end while statics go.
        static auto* threads = [] {
            auto* created = new OwnedThreads();
            // A thread that ended since the last join is joined at exit, so none is left
            // unjoined; one still running is let go.
            std::atexit([] { instance().release_at_exit(); });
            return created;
        }();
        return *threads;
    }

    void release_at_exit() {
        std::vector<std::thread> ended_threads;
        {
            std::lock_guard lock(mutex);
            for (auto& [id, thread] : running) {
                thread.detach();
            }
            running.clear();
            ended_threads = std::exchange(finished, {});
        }
        for (auto& thread : ended_threads) {
            thread.join();
        }
    }

    // Called by the thread itself as its last step.
    void end(std::thread::id id) {
        std::lock_guard lock(mutex);
        auto found = running.find(id);
        if (found != running.end()) {
            finished.push_back(std::move(found->second));
            running.erase(found);
        }
        ended.notify_all();
    }

    std::vector<std::thread> take_finished() {
        std::lock_guard lock(mutex);
        return std::exchange(finished, {});
    }
};

void join_all(std::vector<std::thread> threads) {
    for (auto& thread : threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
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

void run_owned_thread(std::string name, std::function<void()> fn) {
    auto& owned = OwnedThreads::instance();
    join_all(owned.take_finished());
    // Registered under the lock before the thread can look itself up.
    std::lock_guard lock(owned.mutex);
    auto thread = run_thread(std::move(name), [fn = std::move(fn), &owned] {
        struct End {
            OwnedThreads& owned;
            ~End() { owned.end(std::this_thread::get_id()); }
        } end{owned};
        fn();
    });
    const auto id = thread.get_id();
    owned.running.emplace(id, std::move(thread));
}

std::size_t join_owned_threads(std::chrono::milliseconds timeout) {
    auto& owned = OwnedThreads::instance();
    std::size_t left = 0;
    {
        std::unique_lock lock(owned.mutex);
        owned.ended.wait_for(lock, timeout, [&] { return owned.running.empty(); });
        left = owned.running.size();
        for (auto& [id, thread] : owned.running) {
            thread.detach();
        }
        owned.running.clear();
    }
    join_all(owned.take_finished());
    return left;
}

std::size_t owned_threads() {
    auto& owned = OwnedThreads::instance();
    std::lock_guard lock(owned.mutex);
    return owned.running.size();
}

}  // namespace velmora::runtime
