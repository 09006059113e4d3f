#pragma once
// The asynchronous run time: a pool of worker threads, each running an io_context of its own.
// A task stays on the worker it was started on, so its completions, its locks and its sockets
// never hand work to another thread; new tasks are spread over the workers in turn. Every
// command, proxy connection and listener runs as a coroutine task on it.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <exception>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

namespace vyk::runtime {

namespace asio = boost::asio;
// Coroutines returning it follow the rules in runtime/coroutine_rules.hpp.
template <typename T = void>
using Task = asio::awaitable<T>;

class RunTime {
  public:
    // threads == 0 takes the number of cores (at least two).
    explicit RunTime(unsigned threads = 0);
    ~RunTime();
    RunTime(const RunTime&) = delete;
    RunTime& operator=(const RunTime&) = delete;

    // The number of workers, and the context that worker `index` runs.
    std::size_t size() const { return workers_.size(); }
    asio::io_context& context(std::size_t index) { return workers_[index]->context; }
    // A worker's context for new work, the workers taken in turn.
    asio::io_context& context();
    asio::any_io_executor executor() { return context().get_executor(); }

    // Starts a task detached from the caller on the next worker; what it throws is reported,
    // not rethrown.
    void spawn(Task<void> task);

    // Lets running tasks end, then joins the workers. Called by the destructor.
    void stop();

  private:
    // A worker's context, which the run time can shut down apart from destroying it.
    struct WorkerContext : asio::io_context {
        using asio::io_context::io_context;
        void shut_down() { shutdown(); }
    };
    struct Worker {
        // One thread runs it: the scheduler may skip its cross-thread hand-offs.
        WorkerContext context{1};
        asio::executor_work_guard<asio::io_context::executor_type> guard{
            asio::make_work_guard(context)};
        std::thread thread;
    };
    static void serve(asio::io_context& context);

    std::vector<std::unique_ptr<Worker>> workers_;
    std::atomic<std::size_t> next_{0};
};

// The contexts of the run time that `context` belongs to, so work arriving on one worker (a
// listener's accepted sockets) can be spread over all of them. A context of no run time stands
// alone: the list holds just that context.
std::vector<asio::io_context*> worker_contexts(asio::io_context& context);
// The first worker of the run time that `context` belongs to; none for a context of no run
// time. Work that all workers share (the HTTP client's connections) is kept there.
asio::io_context* first_worker(asio::execution_context& context);
// Whether only one thread runs the context: its tasks need no strand among themselves.
bool runs_on_one_thread(asio::execution_context& context);

// Where a failure that escaped a job or a task goes (standard error while none is set). One
// failing job or task never ends its worker thread, so it never ends the process.
using FailureReporter = void (*)(std::string_view what);
void set_failure_reporter(FailureReporter reporter);
void report_failure(std::exception_ptr failure);

// The process-wide run time, started on first use and kept until the process ends.
RunTime& shared_run_time();

}  // namespace vyk::runtime
