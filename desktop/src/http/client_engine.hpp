#pragma once
// The thread that runs a client's transfers.
//
// Why a thread of its own rather than curl's socket callbacks on the worker threads: a curl
// multi handle may be used by one thread at a time, and curl opens, swaps and closes its sockets
// behind the caller's back (happy eyeballs, redirects, connection reuse), which Asio's socket
// watches would have to follow descriptor by descriptor, serialised on a strand. One thread
// per client that sleeps in curl_multi_poll and is woken by curl_multi_wakeup owns the multi
// handle outright; the coroutines only post commands to it and are resumed on their own
// executor when their transfer changes, so no worker thread ever blocks on the network. The
// multi handle is also the client's connection pool, so its connections are reused.

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "runtime/result.hpp"

namespace vyk::http::client_detail {

class Transfer;

class Engine {
  public:
    static Result<std::shared_ptr<Engine>> start();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // From any thread.
    void add(std::shared_ptr<Transfer> transfer);
    // Stops the transfer if it is still running; its reader then sees a cancelled error.
    void cancel(std::shared_ptr<Transfer> transfer);
    // Lets a transfer that waited for its reader go on.
    void resume(std::shared_ptr<Transfer> transfer);

  private:
    explicit Engine(CURLM* multi);
    void submit(std::function<void()> command);
    void run();
    void collect_finished();
    void remove(const std::shared_ptr<Transfer>& transfer);

    CURLM* multi_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::function<void()>> commands_;
    bool stopping_ = false;
    // Curl thread only.
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
};

}  // namespace vyk::http::client_detail
