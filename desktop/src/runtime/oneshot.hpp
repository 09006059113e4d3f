#pragma once
// A one-shot channel: one value from one sender to one receiver.
// Sending never waits. Dropping an unsent sender closes the channel, which ends a waiting
// receive with nothing. A receive can be cancelled (for instance by racing it against a timer
// with the `||` of boost::asio::experimental::awaitable_operators); a value that arrives after
// the cancellation stays in the channel for a later receive. As with every Asio cancellation, a
// task that races a receive on a multi-threaded run time runs on a strand, so the race's
// cancellation and the receive's completion never run at the same time.

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "runtime/run_time.hpp"

namespace vyk::runtime {

namespace oneshot_detail {

struct Waiter {
    virtual ~Waiter() = default;
    // Resumes the waiting task on its own executor: cancelled, or with the channel's outcome.
    virtual void complete(bool cancelled) = 0;
};

// Runs the handler on its own executor, after taking down the cancellation hook it may still
// hold: the hook belongs to this wait and must not be left behind for the task's next one.
template <typename Handler>
void post_completion(Handler handler, asio::cancellation_slot slot, bool cancelled) {
    auto executor = asio::get_associated_executor(handler);
    asio::post(executor, [h = std::move(handler), slot, cancelled]() mutable {
        auto hook = slot;
        if (hook.is_connected()) {
            hook.clear();
        }
        std::move(h)(cancelled);
    });
}

template <typename Handler>
struct WaiterFor final : Waiter {
    WaiterFor(Handler&& h, asio::cancellation_slot s)
        : handler(std::move(h)),
          slot(s),
          work(asio::make_work_guard(asio::get_associated_executor(handler))) {}
    void complete(bool cancelled) override {
        post_completion(std::move(handler), slot, cancelled);
        work.reset();
    }
    Handler handler;
    asio::cancellation_slot slot;
    asio::executor_work_guard<asio::associated_executor_t<Handler>> work;
};

template <typename V>
struct Core {
    std::mutex mutex;
    std::optional<V> value;
    bool sender_alive = true;
    bool receiver_alive = true;
    std::unique_ptr<Waiter> waiter;
    std::uint64_t waiter_id = 0;

    // Takes the waiter to wake, if any (called with the mutex held).
    std::unique_ptr<Waiter> take_waiter_locked() { return std::move(waiter); }

    // The hook is installed once per wait, under the mutex, before anyone can take the waiter.
    // Cancellation hooks are not thread-safe in Asio: the cancelling side and the waiting task
    // must share one strand, which the completion keeps by running on the handler's executor.
    template <typename Handler>
    void start_wait(const std::shared_ptr<Core>& self, Handler handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        std::unique_lock guard(mutex);
        if (value.has_value() || !sender_alive || waiter != nullptr) {
            // Ready now (or a second concurrent receive, which gets nothing).
            const bool nothing = waiter != nullptr;
            guard.unlock();
            post_completion(std::move(handler), asio::cancellation_slot(), nothing);
            return;
        }
        const std::uint64_t id = ++waiter_id;
        waiter = std::make_unique<WaiterFor<Handler>>(std::move(handler), slot);
        if (slot.is_connected()) {
            std::weak_ptr<Core> weak = self;
            slot.assign([weak, id](asio::cancellation_type type) {
                if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                             asio::cancellation_type::total)) == asio::cancellation_type::none) {
                    return;
                }
                auto core = weak.lock();
                if (!core) {
                    return;
                }
                std::unique_ptr<Waiter> cancelled;
                {
                    std::lock_guard inner(core->mutex);
                    if (core->waiter != nullptr && core->waiter_id == id) {
                        cancelled = std::move(core->waiter);
                    }
                }
                if (cancelled) {
                    cancelled->complete(true);
                }
            });
        }
    }
};

template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

}  // namespace oneshot_detail

template <typename T>
class OneShotReceiver;

template <typename T>
class OneShotSender {
  public:
    OneShotSender() = default;
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&& other) noexcept {
        if (this != &other) {
            close();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    OneShotSender(const OneShotSender&) = delete;
    OneShotSender& operator=(const OneShotSender&) = delete;
    ~OneShotSender() { close(); }

    // Delivers the value; false when the receiver is gone (the value is dropped) or this
    // sender was already used. Never waits.
    template <typename U = T>
    requires(!std::is_void_v<U>) bool send(U value) { return deliver(std::move(value)); }
    template <typename U = T>
    requires std::is_void_v<U>
    bool send() { return deliver(std::monostate{}); }

    // Whether the receiving end has been dropped.
    bool is_closed() const {
        if (!core_) {
            return true;
        }
        std::lock_guard guard(core_->mutex);
        return !core_->receiver_alive;
    }

  private:
    using Core = oneshot_detail::Core<oneshot_detail::Stored<T>>;
    explicit OneShotSender(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    template <typename U>
    friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_oneshot();

    bool deliver(oneshot_detail::Stored<T> value) {
        auto core = std::move(core_);
        if (!core) {
            return false;
        }
        std::unique_ptr<oneshot_detail::Waiter> waiter;
        bool delivered = false;
        {
            std::lock_guard guard(core->mutex);
            core->sender_alive = false;
            if (core->receiver_alive) {
                core->value.emplace(std::move(value));
                delivered = true;
            }
            waiter = core->take_waiter_locked();
        }
        if (waiter) {
            waiter->complete(false);
        }
        return delivered;
    }

    void close() {
        auto core = std::move(core_);
        if (!core) {
            return;
        }
        std::unique_ptr<oneshot_detail::Waiter> waiter;
        {
            std::lock_guard guard(core->mutex);
            core->sender_alive = false;
            waiter = core->take_waiter_locked();
        }
        if (waiter) {
            waiter->complete(false);
        }
    }

    std::shared_ptr<Core> core_;
};

template <typename T>
class OneShotReceiver {
  public:
    // What a receive yields: the value, or none when the sender was dropped unsent (or the
    // wait was cancelled). For OneShotReceiver<void>: whether the sender fired.
    using Received = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

    OneShotReceiver() = default;
    OneShotReceiver(OneShotReceiver&&) noexcept = default;
    OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
        if (this != &other) {
            close();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    OneShotReceiver(const OneShotReceiver&) = delete;
    OneShotReceiver& operator=(const OneShotReceiver&) = delete;
    ~OneShotReceiver() { close(); }

    // Waits for the value. The channel's state is held by the task itself, so the task may
    // outlive this object.
    Task<Received> receive() { return receive_from(core_); }

    // The value if it has already arrived, without waiting.
    Received try_receive() {
        if (!core_) {
            return Received{};
        }
        std::lock_guard guard(core_->mutex);
        return take_locked(*core_);
    }

  private:
    using Core = oneshot_detail::Core<oneshot_detail::Stored<T>>;
    explicit OneShotReceiver(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    template <typename U>
    friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_oneshot();

    static Received take_locked(Core& core) {
        if (!core.value.has_value()) {
            return Received{};
        }
        auto value = std::move(*core.value);
        core.value.reset();
        if constexpr (std::is_void_v<T>) {
            (void)value;
            return true;
        } else {
            return Received(std::move(value));
        }
    }

    static Task<Received> receive_from(std::shared_ptr<Core> core) {
        if (!core) {
            co_return Received{};
        }
        // Already cancelled before the wait began: the signal has come and gone, so no hook
        // would ever see it.
        const auto before = co_await asio::this_coro::cancellation_state;
        if (before.cancelled() != asio::cancellation_type::none) {
            co_return Received{};
        }
        // Pointed at, not captured: coroutine rule 1 (runtime/coroutine_rules.hpp).
        const std::shared_ptr<Core>* owner = &core;
        auto wait = asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
            [owner](auto handler) { (*owner)->start_wait(*owner, std::move(handler)); },
            asio::use_awaitable);
        const bool cancelled = co_await std::move(wait);
        // Cancelled, or cancelled while the wake-up was on its way: the value stays in the
        // channel rather than being handed to a task whose result is discarded.
        const auto state = co_await asio::this_coro::cancellation_state;
        if (cancelled || state.cancelled() != asio::cancellation_type::none) {
            co_return Received{};
        }
        std::lock_guard guard(core->mutex);
        co_return take_locked(*core);
    }

    void close() {
        auto core = std::move(core_);
        if (!core) {
            return;
        }
        std::lock_guard guard(core->mutex);
        core->receiver_alive = false;
        core->value.reset();
    }

    std::shared_ptr<Core> core_;
};

template <typename T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
    auto core = std::make_shared<oneshot_detail::Core<oneshot_detail::Stored<T>>>();
    return {OneShotSender<T>(core), OneShotReceiver<T>(core)};
}

}  // namespace vyk::runtime
