/*
 * An emitted event goes through the poster into deliver, which hands it to the sink or queues it
 * in held_. The state behind that is touched on the main thread alone, so it needs no lock.
 * Install the sink before calling page_ready: set_sink itself flushes nothing.
 */
#include "shell/event_hub.hpp"

#include <algorithm>

namespace velmora::shell {

EventHub::EventHub(Poster poster) : poster_(std::move(poster)) {}

void EventHub::emit(std::string event, nlohmann::ordered_json payload) {
    poster_([this, event = std::move(event), payload = std::move(payload)]() mutable {
        deliver(std::move(event), std::move(payload));
    });
}

void EventHub::deliver(std::string event, nlohmann::ordered_json payload) {
    if (!ready_ || !sink_) {
        held_.emplace_back(std::move(event), std::move(payload));
        return;
    }
    sink_(event, payload);
}

void EventHub::set_sink(Sink sink) {
    sink_ = std::move(sink);
}

void EventHub::page_loading() {
    ready_ = false;
    listeners_.clear();
}

void EventHub::page_ready() {
    ready_ = true;
    // Taken out first, since deliver appends to held_ again when there is no sink, which would
    // break a loop over held_ itself.
    auto held = std::move(held_);
    held_.clear();
    for (auto& [event, payload] : held) {
        deliver(std::move(event), std::move(payload));
    }
}

void EventHub::listen(const std::string& event, std::uint64_t id) {
    // Keyed by id, so an event counts as listened to until its last id is removed.
    listeners_[id] = event;
    for (const auto& hook : listen_hooks_) {
        hook(event);
    }
}

void EventHub::unlisten(std::uint64_t id) {
    listeners_.erase(id);
}

bool EventHub::listening(const std::string& event) const {
    return std::any_of(listeners_.begin(), listeners_.end(),
                       [&](const auto& entry) { return entry.second == event; });
}

bool is_valid_event_name(const std::string& name) {
    // Taken as unsigned char because std::isalnum is undefined for negative values.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
    });
}

}  // namespace velmora::shell
