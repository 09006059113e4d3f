#pragma once
// A loopback port that refuses every connection for as long as this object lives.
//
// A port taken from a server that has stopped is free for anyone: the tests of other
// programs, run at the same time, bind ports the system picks and may be given that one,
// so a request meant to be refused reaches their server instead. A socket bound but never
// listening holds the port (without SO_REUSEADDR no one else may bind it) and the kernel
// answers each connection attempt with a reset.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <string_view>

namespace vyk::testing {

class RefusingPort {
  public:
    RefusingPort() : socket_(context_) {
        socket_.open(boost::asio::ip::tcp::v4());
        socket_.bind({boost::asio::ip::address_v4::loopback(), 0});
    }

    unsigned short port() const { return socket_.local_endpoint().port(); }
    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
    }

  private:
    boost::asio::io_context context_;
    boost::asio::ip::tcp::socket socket_;
};

}  // namespace vyk::testing
