#pragma once
// A wait over several channels that takes exactly one item from one ready
// channel, for loops fed by more than one queue:
//
//   Select select(commands_rx, events_rx, interruptions_rx);
//   while (auto item = co_await select.receive()) {    // or, on a plain thread,
//       switch (item->index()) { ... std::get<0>(*item) ... }  // blocking_receive(stop)
//   }
//
// Each pass polls the channels in an order rotated at random (seedable for
// tests), so no queue starves another under constant load. An item is only
// ever taken from the queue that was chosen, so nothing is lost when several
// are ready at once or when the wait is cancelled. Closed and drained
// channels are skipped; receive() answers nullopt once all of them are.
//
// The Select is the one consumer of its receivers while it exists: use it
// from one coroutine or plain thread at a time, and keep the receivers alive
// and unmoved for its lifetime.

#include <array>
#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <stop_token>
#include <tuple>
#include <utility>
#include <variant>

#include "runtime/channel.hpp"
#include "runtime/doorbell.hpp"

namespace velmora::runtime {

template <class... T>
class Select {
    static_assert(sizeof...(T) > 0, "select over at least one channel");

  public:
    // The item and, by its index, the channel it came from.
    using Item = std::variant<T...>;
    static constexpr std::size_t kCount = sizeof...(T);

    explicit Select(Receiver<T>&... receivers) : Select(std::random_device{}(), receivers...) {}

    Select(std::uint64_t seed, Receiver<T>&... receivers) : receivers_(&receivers...), rng_(seed) {
        for_each([this](auto& rx) {
            if (rx.state_) {
                rx.state_->add_bell(&bell_);
            }
        });
    }

    ~Select() {
        for_each([this](auto& rx) {
            if (rx.state_) {
                rx.state_->remove_bell(&bell_);
            }
        });
    }

    Select(const Select&) = delete;
    Select& operator=(const Select&) = delete;

    // Coroutine consumer: the next item of any channel; nullopt once every
    // channel is closed and drained.
    asio::awaitable<std::optional<Item>> receive() {
        return detail::wait_for_item(
            bell_, [this] { return try_receive(); }, [this] { return all_closed(); },
            std::chrono::steady_clock::time_point::max());
    }

    // As receive(), but nullopt also when `timeout` passes first (tell the two
    // apart with all_closed()).
    asio::awaitable<std::optional<Item>> receive_for(std::chrono::nanoseconds timeout) {
        return detail::wait_for_item(
            bell_, [this] { return try_receive(); }, [this] { return all_closed(); },
            deadline_after(timeout));
    }

    // Plain-thread consumer: the next item of any channel; nullopt once every
    // channel is closed and drained, or when `stop` is requested while no
    // channel has an item (callers check `stop` between items).
    std::optional<Item> blocking_receive(std::stop_token stop) {
        std::stop_callback wake(stop, [this] { bell_.ring(); });
        return detail::block_for_item(
            bell_, [this] { return try_receive(); },
            [this, &stop] { return stop.stop_requested() || all_closed(); }, kForever);
    }

    // Plain-thread consumer: nullopt on time-out or once every channel is
    // closed and drained (tell them apart with all_closed()).
    std::optional<Item> blocking_receive_for(std::chrono::nanoseconds timeout) {
        return detail::block_for_item(
            bell_, [this] { return try_receive(); }, [this] { return all_closed(); }, timeout);
    }

    // One pass over the channels in a freshly drawn order, without waiting.
    std::optional<Item> try_receive() {
        const std::size_t start = rng_() % kCount;
        for (std::size_t k = 0; k < kCount; ++k) {
            if (auto item = try_at((start + k) % kCount, std::index_sequence_for<T...>{})) {
                return item;
            }
        }
        return std::nullopt;
    }

    // The channel at `index` is closed and drained.
    bool is_closed(std::size_t index) const {
        std::array<bool, kCount> closed{};
        std::size_t i = 0;
        for_each([&](auto& rx) { closed[i++] = rx.is_closed(); });
        return index >= kCount || closed[index];
    }

    bool all_closed() const {
        bool all = true;
        for_each([&](auto& rx) { all = all && rx.is_closed(); });
        return all;
    }

  private:
    template <std::size_t... I>
    std::optional<Item> try_at(std::size_t index, std::index_sequence<I...>) {
        std::optional<Item> out;
        ((I == index ? take<I>(out) : void()), ...);
        return out;
    }

    template <std::size_t I>
    void take(std::optional<Item>& out) {
        if (auto value = std::get<I>(receivers_)->try_receive()) {
            out.emplace(std::in_place_index<I>, std::move(*value));
        }
    }

    template <class F>
    void for_each(F&& f) const {
        std::apply([&](auto*... rx) { (f(*rx), ...); }, receivers_);
    }

    std::tuple<Receiver<T>*...> receivers_;
    Doorbell bell_;
    std::mt19937_64 rng_;
};

}  // namespace velmora::runtime
