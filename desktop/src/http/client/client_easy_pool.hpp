#pragma once
// The easy handles of one multi handle, kept between requests. A handle is made with the options
// that every request shares; when it comes back it is reset to the state of a new one and those
// options are set again, so nothing of a request (its options, libcurl's count of retried
// connections, its error text) reaches the next one. Connections stay in the multi handle's
// cache, so the next request still reuses them.

#include <curl/curl.h>

#include <cstddef>
#include <vector>

namespace vyk::http::client_detail {

class EasyPool {
  public:
    // Sets the options every request shares on a new handle; false when one cannot be set.
    using Setup = bool (*)(CURL* easy);

    explicit EasyPool(Setup setup, std::size_t keep = 16) : setup_(setup), keep_(keep) {}
    ~EasyPool();
    EasyPool(const EasyPool&) = delete;
    EasyPool& operator=(const EasyPool&) = delete;

    // An idle handle, else a new one; nullptr when none can be made.
    CURL* acquire();
    // Back to the pool as a new handle, or closed when the pool holds enough already.
    void release(CURL* easy);

    std::size_t made() const { return made_; }

  private:
    Setup setup_;
    std::size_t keep_;
    std::vector<CURL*> idle_;
    std::size_t made_ = 0;
};

}  // namespace vyk::http::client_detail
