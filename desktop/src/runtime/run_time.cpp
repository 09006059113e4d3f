#include "runtime/run_time.hpp"

#include <algorithm>

namespace vyk::runtime {

RunTime::RunTime(unsigned threads) : guard_(asio::make_work_guard(context_)) {
    if (threads == 0) {
        threads = std::max(2u, std::thread::hardware_concurrency());
    }
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        workers_.emplace_back([this] { context_.run(); });
    }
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

RunTime& shared_run_time() {
    // Never destroyed: tasks may still hold it while the process exits.
    static RunTime* run_time = new RunTime();
    return *run_time;
}

}  // namespace vyk::runtime
