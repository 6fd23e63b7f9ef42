/*
 * Keeps one process-wide client behind free functions that do nothing, or return an empty or
 * neutral result, while reporting is off. init publishes a client and returns a Guard holding its
 * start number; releasing the Guard withdraws that client unless a later init has replaced it.
 * Callers work on a shared_ptr copy, so a client stays alive until its last user is done. The
 * terminate handler reports through the same path before the process ends.
 */
#include "crash_report/crash_report.hpp"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace velmora::crash_report {
namespace {

std::mutex client_mutex;
std::shared_ptr<Client> current_client;  // guarded by client_mutex
std::uint64_t current_start = 0;         // guarded by client_mutex; counts init() calls

// Copies the pointer under the lock and lets callers use it outside, so a slow flush does not
// block the others.
std::shared_ptr<Client> client() {
    std::lock_guard lock(client_mutex);
    return current_client;
}

// Removes the client of start `started` if it is still the current one.
std::shared_ptr<Client> take_client(std::uint64_t started) {
    std::lock_guard lock(client_mutex);
    // After two init() calls the guards hold 1 and 2; releasing guard 1 leaves client 2 in place.
    if (current_start != started) {
        return nullptr;
    }
    // Handing the pointer back lets the client be destroyed after the lock is released, since its
    // destructor may wait for a flush.
    return std::exchange(current_client, nullptr);
}

std::terminate_handler previous_terminate = nullptr;
std::atomic<bool> terminating{false};

[[noreturn]] void on_terminate() {
    // A second entry, from another thread or from a failure while reporting, skips the report and
    // goes on to the previous handler.
    if (!terminating.exchange(true)) {
        const auto failure = std::current_exception();
        capture_fatal(failure ? describe_exception(failure) : std::string("std::terminate called"));
        if (auto current = client()) {
            // abort() runs no destructors, so the queued report has to be flushed here.
            current->flush(current->options().shutdown_timeout);
        }
    }
    if (previous_terminate != nullptr) {
        previous_terminate();
    }
    // A terminate handler must not return, even if there was no previous one or it came back.
    std::abort();
}

}  // namespace

Guard::~Guard() {
    release();
}

// The last reference flushes (Client's destructor), here or in a thread that
// is still capturing.
void Guard::release() {
    // 0 marks a guard that owns no start. The exchange leaves it at 0, so a second release does
    // nothing.
    if (started_ != 0) {
        take_client(std::exchange(started_, 0));
    }
}

Guard& Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        release();
        started_ = std::exchange(other.started_, 0);
    }
    return *this;
}

Result<Guard> init(ClientOptions options) {
    if (options.dsn.empty()) {
        return Guard();
    }
    auto created = Client::create(std::move(options));
    if (!created) {
        return error(created.error());
    }
    std::shared_ptr<Client> fresh = std::move(*created);
    // Declared outside the locked block so that the old client, if this is its last reference,
    // flushes and dies after the mutex is free.
    std::shared_ptr<Client> replaced;
    std::uint64_t started = 0;
    {
        std::lock_guard lock(client_mutex);
        replaced = std::exchange(current_client, std::move(fresh));
        started = ++current_start;
    }
    return Guard(started);
}

bool is_active() {
    return client() != nullptr;
}

void set_user(std::string id, std::string email, std::string account_id) {
    if (auto current = client()) {
        current->set_user(User{std::move(id), std::move(email), std::move(account_id)});
    }
}

void add_breadcrumb(Breadcrumb crumb) {
    if (auto current = client()) {
        current->add_breadcrumb(std::move(crumb));
    }
}

std::optional<std::string> capture_message(std::string text, Level level, std::string logger) {
    auto current = client();
    if (!current) {
        return std::nullopt;
    }
    Event event;
    event.level = level;
    event.message = std::move(text);
    event.logger = std::move(logger);
    return current->capture(std::move(event));
}

void capture_fatal(const std::string& what) {
    auto current = client();
    if (!current) {
        return;
    }
    Event event;
    event.level = Level::Fatal;
    event.message = what;
    event.exception = ExceptionInfo{"unexpected failure", what};
    current->capture(std::move(event));
}

bool flush(std::chrono::milliseconds timeout) {
    auto current = client();
    // With no client there is nothing to send, which counts as success.
    return !current || current->flush(timeout);
}

std::string describe_exception(const std::exception_ptr& failure) {
    if (!failure) {
        return "unknown exception";
    }
    try {
        // An exception_ptr cannot be inspected directly; rethrowing lets the catch clauses pick
        // the text by type.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        return text;
    } catch (...) {
        return "unknown exception";
    }
}

void install_terminate_handler() {
    static std::once_flag once;
    // Installing twice would make std::set_terminate return on_terminate as the previous handler,
    // and it would then call itself.
    std::call_once(once, [] { previous_terminate = std::set_terminate(&on_terminate); });
}

}  // namespace velmora::crash_report
