/*
 * Maps ids, counted up from 1, to shared resources under one mutex; a caller of get() keeps its
 * object alive even after the id is closed.
 */
#include "shell/resource_table.hpp"

namespace velmora::shell {

std::uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
    std::lock_guard lock(mutex_);
    std::uint32_t id = next_++;
    resources_.emplace(id, std::move(resource));
    return id;
}

std::shared_ptr<Resource> ResourceTable::get(std::uint32_t id) const {
    std::lock_guard lock(mutex_);
    auto found = resources_.find(id);
    return found == resources_.end() ? nullptr : found->second;
}

bool ResourceTable::close(std::uint32_t id) {
    // Declared before the lock so that it is destroyed after unlocking: a resource's destructor
    // then runs without the mutex held.
    std::shared_ptr<Resource> closing;
    std::lock_guard lock(mutex_);
    auto found = resources_.find(id);
    if (found == resources_.end()) {
        return false;
    }
    closing = std::move(found->second);
    resources_.erase(found);
    return true;
}

void ResourceTable::clear() {
    std::lock_guard lock(mutex_);
    resources_.clear();
}

}  // namespace velmora::shell
