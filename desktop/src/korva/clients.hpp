#pragma once
// The proxy's two clients towards the Korva server: one for forwarded requests, one for chat.
// Each is built at its first use and shared by every request after it.

#include "http/client/client.hpp"

namespace vyk::korva {

inline constexpr const char* kKorvaUserAgent = "VYK-Desktop/1.0";

// 30 s per exchange, body included; redirects up to 10.
http::ClientSettings proxy_client_settings();
// 120 s per exchange; redirects up to 10, without the Authorization header to another host.
http::ClientSettings chat_client_settings();

http::SharedClient& proxy_http_client();
http::SharedClient& chat_http_client();

}  // namespace vyk::korva
