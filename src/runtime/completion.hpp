#pragma once
// Type-erased, move-only completions for the waiters of our queues, mutex and
// clocks. Asio 1.22 has no any_completion_handler, so waiters are kept here.
//
// A completion made by `posted` never runs its handler inline: it posts the
// handler to the handler's own executor, so a coroutine always resumes on its
// own executor and never inside another thread's send or unlock. A completion
// made by `inline_call` runs on the completing thread; it is only for waits
// of plain threads (a condition variable behind it).

#include <asio.hpp>
#include <memory>
#include <tuple>
#include <utility>

namespace velmora::runtime::detail {

// With g++ 12 and Asio 1.22, the initiation object given to
// async_initiate(..., use_awaitable) is destroyed twice. Initiations here
// therefore capture only references and trivially destructible values (the
// awaiting coroutine's frame outlives the initiation call).

template <class... Args>
class Completion {
  public:
    Completion() = default;

    template <class Handler>
    static Completion posted(Handler&& handler) {
        Completion c;
        c.impl_ = std::make_unique<Posted<std::decay_t<Handler>>>(std::forward<Handler>(handler));
        return c;
    }

    template <class F>
    static Completion inline_call(F&& f) {
        Completion c;
        c.impl_ = std::make_unique<Inline<std::decay_t<F>>>(std::forward<F>(f));
        return c;
    }

    explicit operator bool() const noexcept { return impl_ != nullptr; }

    // Completes the waiter once; the completion is empty afterwards.
    void operator()(Args... args) {
        auto impl = std::move(impl_);
        impl->complete(std::move(args)...);
    }

  private:
    struct Base {
        virtual ~Base() = default;
        virtual void complete(Args... args) = 0;
    };

    template <class Handler>
    struct Posted final : Base {
        explicit Posted(Handler&& h)
            : handler(std::move(h)),
              work(asio::prefer(asio::get_associated_executor(handler),
                                asio::execution::outstanding_work.tracked)) {}

        void complete(Args... args) override {
            auto executor = asio::get_associated_executor(handler);
            asio::post(executor, [h = std::move(handler), ... a = std::move(args)]() mutable {
                std::move(h)(std::move(a)...);
            });
        }

        Handler handler;
        // Keeps the owner's context running while the waiter waits.
        decltype(asio::prefer(asio::get_associated_executor(std::declval<Handler&>()),
                              asio::execution::outstanding_work.tracked)) work;
    };

    template <class F>
    struct Inline final : Base {
        explicit Inline(F&& f) : fn(std::move(f)) {}
        void complete(Args... args) override { fn(std::move(args)...); }
        F fn;
    };

    std::unique_ptr<Base> impl_;
};

// Calls `on_cancel` when the operation owning `handler` is cancelled (for
// example by a timer raced against it). `on_cancel` must hold only weak
// references: the slot may fire long after the wait ended.
template <class Handler, class F>
void on_cancel(Handler& handler, F on_cancel) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
        slot.assign([f = std::move(on_cancel)](asio::cancellation_type type) mutable {
            if (type != asio::cancellation_type::none) {
                f();
            }
        });
    }
}

}  // namespace velmora::runtime::detail
