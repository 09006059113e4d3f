#include "runtime/sleeper.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vector>

#include "runtime/oneshot.hpp"

namespace vyk::runtime {
namespace {

class RealSleeper final : public Sleeper {
  public:
    Task<void> sleep_for(std::chrono::nanoseconds duration) override {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        timer.expires_after(duration);
        // A cancelled wait simply ends the sleep.
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
};

}  // namespace

std::shared_ptr<Sleeper> real_sleeper() {
    static const std::shared_ptr<Sleeper> sleeper = std::make_shared<RealSleeper>();
    return sleeper;
}

struct ManualSleeper::Shared {
    struct Sleep {
        std::chrono::nanoseconds deadline;
        std::unique_ptr<oneshot_detail::Waiter> waiter;
    };

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::chrono::nanoseconds now{0};
    std::uint64_t next_id = 0;
    std::uint64_t started = 0;
    std::map<std::uint64_t, Sleep> sleeps;

    // Ends the sleeps that `due` selects; wakes them outside the mutex.
    template <typename Due>
    void end_sleeps(Due due) {
        std::vector<std::unique_ptr<oneshot_detail::Waiter>> woken;
        {
            std::lock_guard guard(mutex);
            for (auto it = sleeps.begin(); it != sleeps.end();) {
                if (due(it->second)) {
                    woken.push_back(std::move(it->second.waiter));
                    it = sleeps.erase(it);
                } else {
                    ++it;
                }
            }
        }
        changed.notify_all();
        for (auto& waiter : woken) {
            waiter->complete(false);
        }
    }

    template <typename Handler>
    void start(const std::shared_ptr<Shared>& self, std::chrono::nanoseconds duration,
               Handler handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        std::unique_lock guard(mutex);
        ++started;
        if (duration <= std::chrono::nanoseconds::zero()) {
            guard.unlock();
            changed.notify_all();
            oneshot_detail::post_completion(std::move(handler), asio::cancellation_slot(), false);
            return;
        }
        const std::uint64_t id = ++next_id;
        sleeps.emplace(id,
                       Sleep{now + duration, std::make_unique<oneshot_detail::WaiterFor<Handler>>(
                                                 std::move(handler), slot)});
        if (slot.is_connected()) {
            std::weak_ptr<Shared> weak = self;
            slot.assign([weak, id](asio::cancellation_type type) {
                if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                             asio::cancellation_type::total)) == asio::cancellation_type::none) {
                    return;
                }
                if (auto shared = weak.lock()) {
                    shared->cancel(id);
                }
            });
        }
        guard.unlock();
        changed.notify_all();
    }

    void cancel(std::uint64_t id) {
        std::unique_ptr<oneshot_detail::Waiter> waiter;
        {
            std::lock_guard guard(mutex);
            auto found = sleeps.find(id);
            if (found == sleeps.end()) {
                return;
            }
            waiter = std::move(found->second.waiter);
            sleeps.erase(found);
        }
        changed.notify_all();
        waiter->complete(true);
    }
};

ManualSleeper::ManualSleeper() : shared_(std::make_shared<Shared>()) {}

// Sleeps still pending are ended, so no task stays parked on a sleeper that is gone.
ManualSleeper::~ManualSleeper() {
    fire_all();
}

Task<void> ManualSleeper::sleep_for(std::chrono::nanoseconds duration) {
    // Pointed at, not captured: coroutine rule 1 (runtime/coroutine_rules.hpp).
    std::shared_ptr<Shared> shared = shared_;
    const std::shared_ptr<Shared>* owner = &shared;
    auto wait = asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
        [owner, duration](auto handler) { (*owner)->start(*owner, duration, std::move(handler)); },
        asio::use_awaitable);
    co_await std::move(wait);
}

void ManualSleeper::advance(std::chrono::nanoseconds step) {
    std::chrono::nanoseconds now;
    {
        std::lock_guard guard(shared_->mutex);
        shared_->now += step;
        now = shared_->now;
    }
    shared_->end_sleeps([now](const Shared::Sleep& sleep) { return sleep.deadline <= now; });
}

void ManualSleeper::fire_all() {
    shared_->end_sleeps([](const Shared::Sleep&) { return true; });
}

std::size_t ManualSleeper::pending() const {
    std::lock_guard guard(shared_->mutex);
    return shared_->sleeps.size();
}

std::uint64_t ManualSleeper::started() const {
    std::lock_guard guard(shared_->mutex);
    return shared_->started;
}

bool ManualSleeper::wait_for_pending(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock guard(shared_->mutex);
    return shared_->changed.wait_for(guard, timeout,
                                     [&] { return shared_->sleeps.size() >= count; });
}

}  // namespace vyk::runtime
