#pragma once
// The asynchronous run time: one io_context served by a pool of worker threads.
// Every command, proxy connection and listener runs as a coroutine task on it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <string_view>
#include <thread>
#include <vector>

namespace vyk::runtime {

namespace asio = boost::asio;
template <typename T = void>
using Task = asio::awaitable<T>;

class RunTime {
  public:
    // threads == 0 takes the number of cores (at least two).
    explicit RunTime(unsigned threads = 0);
    ~RunTime();
    RunTime(const RunTime&) = delete;
    RunTime& operator=(const RunTime&) = delete;

    asio::io_context& context() { return context_; }
    asio::any_io_executor executor() { return context_.get_executor(); }

    // Starts a task detached from the caller; what it throws is reported, not rethrown.
    void spawn(Task<void> task);

    // Lets running tasks end, then joins the workers. Called by the destructor.
    void stop();

  private:
    void serve();

    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> workers_;
};

// Where a failure that escaped a job or a task goes (standard error while none is set). One
// failing job or task never ends its worker thread, so it never ends the process.
using FailureReporter = void (*)(std::string_view what);
void set_failure_reporter(FailureReporter reporter);
void report_failure(std::exception_ptr failure);

// The process-wide run time, started on first use and kept until the process ends.
RunTime& shared_run_time();

}  // namespace vyk::runtime
