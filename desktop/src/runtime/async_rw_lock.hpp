#pragma once
// An asynchronous read-write lock and a value kept behind one.
// A task that waits yields its thread instead of blocking it. Several readers may hold the
// lock at once; waiters are served in arrival order, so a waiting writer is served before
// readers that arrive after it (no writer starves behind a stream of readers).
// A free lock is taken at once, on the caller's thread: only a task that really waits is
// resumed later, on its own executor.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "runtime/run_time.hpp"

namespace vyk::runtime {

class AsyncRwLock {
  public:
    AsyncRwLock() = default;
    AsyncRwLock(const AsyncRwLock&) = delete;
    AsyncRwLock& operator=(const AsyncRwLock&) = delete;

    // Waits until the lock is held shared (lock_shared) or exclusively (lock).
    Task<void> lock_shared();
    Task<void> lock();

    // Takes the lock only when that needs no wait and nobody is queued.
    bool try_lock_shared();
    bool try_lock();

    // Tasks queued for the lock right now.
    std::size_t waiting() const;

    // Releases and hands the lock to the next waiters. May be called from any thread.
    void unlock_shared();
    void unlock();

    // Completion-token form of the waits (signature void()). A free lock completes through
    // dispatch: inline when the caller already runs on the handler's executor.
    template <typename CompletionToken>
    auto async_lock(bool exclusive, CompletionToken&& token) {
        return asio::async_initiate<CompletionToken, void()>(
            [this, exclusive](auto handler) { this->enqueue(exclusive, std::move(handler)); },
            token);
    }

  private:
    struct Waiter {
        explicit Waiter(bool exclusive_wait) : exclusive(exclusive_wait) {}
        virtual ~Waiter() = default;
        // Resumes the waiting task on its own executor; never runs it inline.
        virtual void grant() = 0;
        bool exclusive;
    };

    template <typename Handler>
    struct WaiterFor final : Waiter {
        WaiterFor(bool exclusive_wait, Handler&& h)
            : Waiter(exclusive_wait),
              handler(std::move(h)),
              work(asio::make_work_guard(asio::get_associated_executor(handler))) {}
        void grant() override {
            auto h = std::move(handler);
            work.reset();
            asio::post(std::move(h));
        }
        Handler handler;
        asio::executor_work_guard<asio::associated_executor_t<Handler>> work;
    };

    template <typename Handler>
    void enqueue(bool exclusive, Handler handler) {
        std::unique_lock guard(mutex_);
        if (acquire_locked(exclusive)) {
            guard.unlock();
            asio::dispatch(std::move(handler));
            return;
        }
        waiters_.push_back(std::make_unique<WaiterFor<Handler>>(exclusive, std::move(handler)));
    }

    bool acquire_locked(bool exclusive);
    std::vector<std::unique_ptr<Waiter>> next_owners_locked();
    static void grant_all(std::vector<std::unique_ptr<Waiter>> owners);

    mutable std::mutex mutex_;
    std::size_t readers_ = 0;
    bool writer_ = false;
    std::deque<std::unique_ptr<Waiter>> waiters_;
};

// Shared access to the value behind a Locked<T>; releases on destruction.
template <typename T>
class ReadGuard {
  public:
    ReadGuard() = default;
    ReadGuard(AsyncRwLock* lock, const T* value) : lock_(lock), value_(value) {}
    ReadGuard(ReadGuard&& other) noexcept
        : lock_(std::exchange(other.lock_, nullptr)),
          value_(std::exchange(other.value_, nullptr)) {}
    ReadGuard& operator=(ReadGuard&& other) noexcept {
        if (this != &other) {
            unlock();
            lock_ = std::exchange(other.lock_, nullptr);
            value_ = std::exchange(other.value_, nullptr);
        }
        return *this;
    }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;
    ~ReadGuard() { unlock(); }

    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }
    bool owns_lock() const { return lock_ != nullptr; }

    // Releases early; the guard is empty afterwards.
    void unlock() {
        if (lock_ != nullptr) {
            std::exchange(lock_, nullptr)->unlock_shared();
            value_ = nullptr;
        }
    }

  private:
    AsyncRwLock* lock_ = nullptr;
    const T* value_ = nullptr;
};

// Exclusive access to the value behind a Locked<T>; releases on destruction.
template <typename T>
class WriteGuard {
  public:
    WriteGuard() = default;
    WriteGuard(AsyncRwLock* lock, T* value) : lock_(lock), value_(value) {}
    WriteGuard(WriteGuard&& other) noexcept
        : lock_(std::exchange(other.lock_, nullptr)),
          value_(std::exchange(other.value_, nullptr)) {}
    WriteGuard& operator=(WriteGuard&& other) noexcept {
        if (this != &other) {
            unlock();
            lock_ = std::exchange(other.lock_, nullptr);
            value_ = std::exchange(other.value_, nullptr);
        }
        return *this;
    }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;
    ~WriteGuard() { unlock(); }

    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }
    bool owns_lock() const { return lock_ != nullptr; }

    // Releases early; the guard is empty afterwards.
    void unlock() {
        if (lock_ != nullptr) {
            std::exchange(lock_, nullptr)->unlock();
            value_ = nullptr;
        }
    }

  private:
    AsyncRwLock* lock_ = nullptr;
    T* value_ = nullptr;
};

// A value reachable only through a guard of its lock. Neither copyable nor movable: guards
// point into it.
template <typename T>
class Locked {
  public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    // A free lock is taken without suspending the task.
    Task<ReadGuard<T>> read() {
        if (!lock_.try_lock_shared()) {
            co_await lock_.async_lock(false, asio::use_awaitable);
        }
        co_return ReadGuard<T>(&lock_, &value_);
    }

    Task<WriteGuard<T>> write() {
        if (!lock_.try_lock()) {
            co_await lock_.async_lock(true, asio::use_awaitable);
        }
        co_return WriteGuard<T>(&lock_, &value_);
    }

    // Guards without a wait, when the lock is free right now (empty guard otherwise).
    ReadGuard<T> try_read() {
        return lock_.try_lock_shared() ? ReadGuard<T>(&lock_, &value_) : ReadGuard<T>();
    }
    WriteGuard<T> try_write() {
        return lock_.try_lock() ? WriteGuard<T>(&lock_, &value_) : WriteGuard<T>();
    }

    // Tasks queued for the lock right now.
    std::size_t waiting() const { return lock_.waiting(); }

  private:
    AsyncRwLock lock_;
    T value_{};
};

}  // namespace vyk::runtime
