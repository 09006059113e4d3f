#pragma once
// The body type of the HTTP/1.1 request parser: the bytes go straight into a BodyBuffer, which
// stops the parse at the first byte past the read's limit (the parser's own limit tests only a
// chunk's declared size), so a body is never held beyond it.

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <limits>
#include <string_view>

#include "http/server/body_buffer.hpp"

namespace vyk::http {

struct BufferedBody {
    using value_type = BodyBuffer;

    static std::uint64_t size(const value_type& body) { return body.size(); }

    class reader {
      public:
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>& length, boost::system::error_code& error) {
            if (length && *length > body_.limit()) {
                error = boost::beast::http::error::body_limit;
                return;
            }
            if (length) {
                body_.expect(static_cast<std::size_t>(*length));
            }
            error = {};
        }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& error) {
            std::size_t taken = 0;
            for (auto buffer : boost::beast::buffers_range_ref(buffers)) {
                std::string_view bytes(static_cast<const char*>(buffer.data()), buffer.size());
                if (!body_.append(bytes)) {
                    error = boost::beast::http::error::body_limit;
                    return taken;
                }
                taken += bytes.size();
            }
            error = {};
            return taken;
        }

        void finish(boost::system::error_code& error) { error = {}; }

      private:
        value_type& body_;
    };
};

}  // namespace vyk::http
