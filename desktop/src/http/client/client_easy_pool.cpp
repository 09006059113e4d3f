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
    // Nothing of the last request may be read through the handle while it waits.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void*>(nullptr));
    static const char kNoBody[] = "";
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, kNoBody);
    idle_.push_back(easy);
}

}  // namespace vyk::http::client_detail
