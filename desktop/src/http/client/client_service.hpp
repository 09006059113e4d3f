#pragma once
// One multi handle per event loop, kept by the loop itself: a request is driven by the loop of
// the coroutine that makes it and stays on that loop's threads. Where one loop runs on several
// threads, the multi handle's own lock keeps its calls apart.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <memory>
#include <mutex>

#include "http/client/client_multi.hpp"
#include "runtime/result.hpp"

namespace vyk::http::client_detail {

class CurlService : public boost::asio::execution_context::service {
  public:
    using key_type = CurlService;
    static boost::asio::execution_context::id id;

    explicit CurlService(boost::asio::execution_context& context);

    // The loop's multi handle, made on first use; `executor` runs on this loop.
    Result<std::shared_ptr<Multi>> multi(const boost::asio::any_io_executor& executor);

  private:
    void shutdown() override;

    std::mutex mutex_;
    std::shared_ptr<Multi> multi_;
    bool shut_down_ = false;
};

// The multi handle of the loop that `executor` runs on.
Result<std::shared_ptr<Multi>> multi_for(const boost::asio::any_io_executor& executor);

}  // namespace vyk::http::client_detail
