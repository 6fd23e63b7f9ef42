#pragma once
// Events from the native side to the page. Emitting is allowed from any
// thread; delivery happens on the main thread. Events emitted while the page
// is not ready (starting or reloading) are held and delivered, in order, as
// soon as it is. Also keeps which events the page listens to.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::shell {

class EventHub {
  public:
    // Runs a task on the main thread (post_to_main in the program).
    using Poster = std::function<void(std::function<void()>)>;
    // Hands one event to the page; main thread only.
    using Sink =
        std::function<void(const std::string& event, const nlohmann::ordered_json& payload)>;
    using ListenHook = std::function<void(const std::string& event)>;

    explicit EventHub(Poster poster);

    void emit(std::string event, nlohmann::ordered_json payload);

    // Main thread only below.
    void set_sink(Sink sink);
    // The page is (re)loading: hold events, forget its listeners.
    void page_loading();
    // The page's bridge is up: deliver what was held.
    void page_ready();
    bool ready() const { return ready_; }

    void listen(const std::string& event, std::uint64_t id);
    void unlisten(std::uint64_t id);
    bool listening(const std::string& event) const;
    // Called after the page starts listening to an event.
    void on_listen(ListenHook hook) { listen_hooks_.push_back(std::move(hook)); }

  private:
    void deliver(std::string event, nlohmann::ordered_json payload);

    Poster poster_;
    // Main-thread state.
    Sink sink_;
    bool ready_ = false;
    std::deque<std::pair<std::string, nlohmann::ordered_json>> held_;
    std::map<std::uint64_t, std::string> listeners_;
    std::vector<ListenHook> listen_hooks_;
};

bool is_valid_event_name(const std::string& name);

}  // namespace velmora::shell
