/*
 * Hands out one thread pool, created by a thread-safe static initialisation.
 */
#include "runtime/blocking.hpp"

namespace velmora::runtime {

ThreadPool& blocking_pool() {
    static auto* pool = new ThreadPool("blocking", kBlockingThreads);
    return *pool;
}

}  // namespace velmora::runtime
