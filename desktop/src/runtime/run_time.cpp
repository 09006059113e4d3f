#include "runtime/run_time.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

namespace vyk::runtime {

RunTime::RunTime(unsigned threads) : guard_(asio::make_work_guard(context_)) {
    if (threads == 0) {
        threads = std::max(2u, std::thread::hardware_concurrency());
    }
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        workers_.emplace_back([this] { serve(); });
    }
}

void RunTime::serve() {
    // An exception thrown by a handler leaves run() on this thread only; the context stays
    // usable, so the worker goes back to it.
    for (;;) {
        try {
            context_.run();
            return;
        } catch (...) {
            report_failure(std::current_exception());
        }
    }
}

void RunTime::spawn(Task<void> task) {
    asio::co_spawn(context_, std::move(task), [](std::exception_ptr failure) {
        if (failure) {
            report_failure(failure);
        }
    });
}

RunTime::~RunTime() {
    stop();
}

void RunTime::stop() {
    guard_.reset();
    context_.stop();
    for (auto& worker : workers_) {
        if (worker.joinable()) {
            worker.join();
        }
    }
    workers_.clear();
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
