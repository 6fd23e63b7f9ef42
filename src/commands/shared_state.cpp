/*
 * Keeps the latest registered queue senders and media controls manager behind one mutex and hands
 * out copies, so a command holds the lock only for the lookup and not while it waits. A lookup
 * before registration yields an error that names the field and the command.
 */
#include "commands/shared_state.hpp"

#include <string>

namespace velmora::commands {
namespace {

// Call with the mutex held: it copies the object behind a pointer that manage may replace.
template <class T>
Result<T> copy_of(const std::shared_ptr<T>& value, std::string_view field,
                  std::string_view command) {
    if (!value) {
        return error(not_managed(field, command));
    }
    return *value;
}

}  // namespace

void SharedState::manage(OrchestratorSender sender) {
    // Allocated before the lock is taken, which keeps the locked part to the pointer assignment.
    auto value = std::make_shared<OrchestratorSender>(std::move(sender));
    std::lock_guard lock(mutex_);
    orchestrator_ = std::move(value);
}

void SharedState::manage(DownloadSender sender) {
    auto value = std::make_shared<DownloadSender>(std::move(sender));
    std::lock_guard lock(mutex_);
    downloads_ = std::move(value);
}

// A null manager is stored, but reads back as not registered.
void SharedState::manage(std::shared_ptr<MediaControlsManager> manager) {
    std::lock_guard lock(mutex_);
    media_controls_ = std::move(manager);
}

Result<OrchestratorSender> SharedState::orchestrator(std::string_view command) const {
    std::lock_guard lock(mutex_);
    return copy_of(orchestrator_, "sender", command);
}

Result<DownloadSender> SharedState::downloads(std::string_view command) const {
    std::lock_guard lock(mutex_);
    return copy_of(downloads_, "sender", command);
}

Result<std::shared_ptr<MediaControlsManager>> SharedState::media_controls(
    std::string_view command) const {
    std::lock_guard lock(mutex_);
    if (!media_controls_) {
        return error(not_managed("osMediaControls", command));
    }
    return media_controls_;
}

std::string not_managed(std::string_view field, std::string_view command) {
    return "state not managed for field `" + std::string(field) + "` on command `" +
           std::string(command) + "`. You must call `.manage()` before using this command";
}

}  // namespace velmora::commands
