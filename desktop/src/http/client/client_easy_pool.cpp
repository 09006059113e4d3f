#include "http/client/client_easy_pool.hpp"

namespace vyk::http::client_detail {

EasyPool::~EasyPool() {
    for (CURL* easy : idle_) {
        curl_easy_cleanup(easy);
    }
}

CURL* EasyPool::acquire() {
    if (!idle_.empty()) {
        CURL* easy = idle_.back();
        idle_.pop_back();
        return easy;
    }
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        return nullptr;
    }
    if (!setup_(easy)) {
        curl_easy_cleanup(easy);
        return nullptr;
    }
    ++made_;
    return easy;
}

void EasyPool::release(CURL* easy) {
    if (easy == nullptr) {
        return;
    }
    if (idle_.size() >= keep_) {
        curl_easy_cleanup(easy);
        return;
    }
    // libcurl counts the connections that died under a handle's requests and gives up on the
    // sixth, however many requests apart they were: each request starts from a new handle's
    // state, which also drops the pointers into the last request's buffers.
    curl_easy_reset(easy);
    if (!setup_(easy)) {
        curl_easy_cleanup(easy);
        return;
    }
    idle_.push_back(easy);
}

}  // namespace vyk::http::client_detail
