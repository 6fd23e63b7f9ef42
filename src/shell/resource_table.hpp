#pragma once
// Objects the page holds by number (open stores); closing a number drops the
// object, whose destructor lets go of what it holds.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace velmora::shell {

class Resource {
  public:
    virtual ~Resource() = default;
};

class ResourceTable {
  public:
    std::uint32_t add(std::shared_ptr<Resource> resource);
    std::shared_ptr<Resource> get(std::uint32_t id) const;
    template <class T>
    std::shared_ptr<T> get_as(std::uint32_t id) const {
        return std::dynamic_pointer_cast<T>(get(id));
    }
    bool close(std::uint32_t id);
    void clear();

  private:
    mutable std::mutex mutex_;
    std::map<std::uint32_t, std::shared_ptr<Resource>> resources_;
    std::uint32_t next_ = 1;
};

}  // namespace velmora::shell
