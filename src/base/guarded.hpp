#pragma once
// A value behind a blocking mutex, shared between threads (the audio thread
// included): held only while a few values are copied in or out. Callers that
// change a value in place lock `mutex` and use `value` themselves.

#include <mutex>
#include <utility>

namespace velmora {

template <class T>
struct Guarded {
    Guarded() = default;
    explicit Guarded(T initial) : value(std::move(initial)) {}

    mutable std::mutex mutex;
    T value{};

    T get() const {
        std::lock_guard lock(mutex);
        return value;
    }
    void set(T next) {
        std::lock_guard lock(mutex);
        value = std::move(next);
    }
};

}  // namespace velmora
