#include "runtime/run_time.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace vyk::runtime {

namespace {

// Marks the contexts of one run time and lists them, so code that holds only an executor can
// find its worker's siblings.
class WorkerGroup final : public asio::execution_context::service {
  public:
    using key_type = WorkerGroup;
    static inline asio::execution_context::id id;

    explicit WorkerGroup(asio::execution_context& owner)
        : asio::execution_context::service(owner) {}

    // Set once, before the workers start.
    void set_contexts(std::vector<asio::io_context*> contexts) { contexts_ = std::move(contexts); }
    const std::vector<asio::io_context*>& contexts() const { return contexts_; }

  private:
    void shutdown() override {}
    std::vector<asio::io_context*> contexts_;
};

}  // namespace

RunTime::RunTime(unsigned threads) {
    if (threads == 0) {
        threads = std::max(2u, std::thread::hardware_concurrency());
    }
    workers_.reserve(threads);
    std::vector<asio::io_context*> contexts;
    for (unsigned i = 0; i < threads; ++i) {
        workers_.push_back(std::make_unique<Worker>());
        contexts.push_back(&workers_.back()->context);
    }
    // Before any thread starts, so every lookup sees the whole group.
    for (auto* context : contexts) {
        asio::use_service<WorkerGroup>(*context).set_contexts(contexts);
    }
    for (auto& worker : workers_) {
        worker->thread = std::thread([context = &worker->context] { serve(*context); });
    }
}

void RunTime::serve(asio::io_context& context) {
    // An exception thrown by a handler leaves run() on this thread only; the context stays
    // usable, so the worker goes back to it.
    for (;;) {
        try {
            context.run();
            return;
        } catch (...) {
            report_failure(std::current_exception());
        }
    }
}

asio::io_context& RunTime::context() {
    const std::size_t index = next_.fetch_add(1, std::memory_order_relaxed) % workers_.size();
    return workers_[index]->context;
}

void RunTime::spawn(Task<void> task) {
    asio::co_spawn(context(), std::move(task), [](std::exception_ptr failure) {
        if (failure) {
            report_failure(failure);
        }
    });
}

RunTime::~RunTime() {
    stop();
    // Work left in one context may hold objects of another (a connection keeps the listener's
    // strand), so every context drops its work while all of them still stand, and only then
    // are they destroyed.
    for (auto& worker : workers_) {
        worker->context.shut_down();
    }
    workers_.clear();
}

void RunTime::stop() {
    for (auto& worker : workers_) {
        worker->guard.reset();
        worker->context.stop();
    }
    for (auto& worker : workers_) {
        if (worker->thread.joinable()) {
            worker->thread.join();
        }
    }
}

std::vector<asio::io_context*> worker_contexts(asio::io_context& context) {
    if (asio::has_service<WorkerGroup>(context)) {
        return asio::use_service<WorkerGroup>(context).contexts();
    }
    return {&context};
}

asio::io_context* first_worker(asio::execution_context& context) {
    if (!asio::has_service<WorkerGroup>(context)) {
        return nullptr;
    }
    return asio::use_service<WorkerGroup>(context).contexts().front();
}

bool runs_on_one_thread(asio::execution_context& context) {
    return asio::has_service<WorkerGroup>(context);
}

namespace {

std::atomic<FailureReporter> failure_reporter{nullptr};

}  // namespace

void set_failure_reporter(FailureReporter reporter) {
    failure_reporter.store(reporter);
}

void report_failure(std::exception_ptr failure) {
    std::string what = "unknown exception";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        what = error.what();
    } catch (...) {
    }
    if (const FailureReporter reporter = failure_reporter.load()) {
        reporter(what);
    } else {
        std::fprintf(stderr, "A task failed: %s\n", what.c_str());
    }
}

RunTime& shared_run_time() {
    // Never destroyed: tasks may still hold it while the process exits.
    static RunTime* run_time = new RunTime();
    return *run_time;
}

}  // namespace vyk::runtime
