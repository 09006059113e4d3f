/*
 * Looks up the multi handle for an executor, making it on first need. multi_for chooses the
 * context, the run time's first worker or else the executor's own, and asks the CurlService there.
 * That service builds one handle under its mutex and returns it until shutdown, after which
 * callers get an error.
 */
#include "http/client/client_service.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/strand.hpp>

#include "runtime/run_time.hpp"

namespace vyk::http::client_detail {

namespace asio = boost::asio;

asio::execution_context::id CurlService::id;

namespace {

// Peels one strand layer, and only for these two exact strand types; any other executor comes back
// unchanged.
asio::any_io_executor loop_executor(const asio::any_io_executor& executor) {
    if (const auto* strand = executor.target<asio::strand<asio::any_io_executor>>()) {
        return strand->get_inner_executor();
    }
    if (const auto* strand = executor.target<asio::strand<asio::io_context::executor_type>>()) {
        return strand->get_inner_executor();
    }
    return executor;
}

}  // namespace

CurlService::CurlService(asio::execution_context& context)
    : asio::execution_context::service(context) {}

Result<std::shared_ptr<Multi>> CurlService::multi(const asio::any_io_executor& executor) {
    std::lock_guard lock(mutex_);
    if (shut_down_) {
        return fail("HTTP client closed");
    }
    if (!multi_) {
        // The loop's own executor, not the caller's (a strand of one connection, say): the
        // socket watches serve every caller on the loop.
        auto made = Multi::make(loop_executor(executor));
        // A failed build leaves multi_ empty, so the next call tries again.
        if (!made) {
            return made;
        }
        multi_ = std::move(made).value();
    }
    return multi_;
}

void CurlService::shutdown() {
    std::shared_ptr<Multi> multi;
    {
        std::lock_guard lock(mutex_);
        // Set under the same lock as the swap, so no later multi() can build a new handle.
        shut_down_ = true;
        multi.swap(multi_);
    }
    // Closed outside the mutex, which is not recursive: multi() can be called meanwhile without
    // deadlock.
    if (multi) {
        multi->close();
    }
}

Result<std::shared_ptr<Multi>> multi_for(const asio::any_io_executor& executor) {
    auto& context = asio::query(executor, asio::execution::context);
    if (asio::io_context* first = runtime::first_worker(context); first != nullptr) {
        return asio::use_service<CurlService>(*first).multi(first->get_executor());
    }
    return asio::use_service<CurlService>(context).multi(executor);
}

}  // namespace vyk::http::client_detail
