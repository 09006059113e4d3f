#pragma once
// The multi handles of the process: one per run time, kept by its first worker loop, so every
// request towards a server shares one pool of connections whichever loop serves it (sequential
// requests reuse one connection, HTTP/2 streams share one). The other loops hand their requests
// to it: the multi handle's lock keeps their calls apart, its socket watches and timer run on
// the first loop, and each waiting coroutine is woken on its own loop. A loop of no run time
// keeps a multi handle of its own.
//
// libcurl's share interface cannot stand in: a connection cache shared between threads is not
// safe there, and HTTP/2 streams share a connection only within one multi handle.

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

    // The multi handle kept by this loop, made on first use; `executor` runs on this loop.
    Result<std::shared_ptr<Multi>> multi(const boost::asio::any_io_executor& executor);

  private:
    void shutdown() override;

    std::mutex mutex_;
    std::shared_ptr<Multi> multi_;
    bool shut_down_ = false;
};

// The multi handle that serves requests made on the loop that `executor` runs on.
Result<std::shared_ptr<Multi>> multi_for(const boost::asio::any_io_executor& executor);

}  // namespace vyk::http::client_detail
