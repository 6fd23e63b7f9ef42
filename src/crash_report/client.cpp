/*
 * Completes events with the client's options and current scope, then hands them to the transport
 * as envelopes. Messages pass through strip_url_queries before they are stored or queued.
 * scope_mutex_ covers just the user and breadcrumbs, so building and queueing an envelope does not
 * hold up threads that change the scope.
 */
#include "crash_report/client.hpp"

#include <utility>

#include "crash_report/scrub.hpp"

namespace velmora::crash_report {

Result<std::unique_ptr<Client>> Client::create(ClientOptions options) {
    auto dsn = Dsn::parse(options.dsn);
    if (!dsn) {
        return error(dsn.error());
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<Client>(new Client(std::move(options), std::move(*dsn)));
}

Client::Client(ClientOptions options, Dsn dsn)
    : options_(std::move(options)),
      transport_(std::move(dsn), std::string(kClientName) + "/" + std::string(kClientVersion)) {}

Client::~Client() {
    transport_.close(options_.shutdown_timeout);
}

void Client::set_user(User user) {
    std::lock_guard lock(scope_mutex_);
    user_ = std::move(user);
}

void Client::add_breadcrumb(Breadcrumb crumb) {
    // Without this return, a limit of 0 would reach pop_front() on an empty deque. With a limit of
    // 100, the 101st breadcrumb pushes out the oldest.
    if (options_.max_breadcrumbs == 0) {
        return;
    }
    crumb.message = strip_url_queries(crumb.message);
    std::lock_guard lock(scope_mutex_);
    if (breadcrumbs_.size() >= options_.max_breadcrumbs) {
        breadcrumbs_.pop_front();
    }
    breadcrumbs_.push_back(std::move(crumb));
}

std::string Client::capture(Event event) {
    event.event_id = new_event_id();
    event.release = options_.release;
    event.environment = options_.environment;
    event.message = strip_url_queries(event.message);
    if (event.exception) {
        event.exception->value = strip_url_queries(event.exception->value);
    }
    {
        std::lock_guard lock(scope_mutex_);
        event.user = user_;
        event.breadcrumbs.assign(breadcrumbs_.begin(), breadcrumbs_.end());
    }
    transport_.enqueue(make_envelope(event, kClientName, kClientVersion));
    return event.event_id;
}

bool Client::flush(std::chrono::milliseconds timeout) {
    return transport_.flush(timeout);
}

}  // namespace velmora::crash_report
