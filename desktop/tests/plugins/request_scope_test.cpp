#include "plugins/http/request_scope.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vyk::plugins::http {
namespace {

const framework::UrlScope kHttpsOnly{{"https://**"}, {}};

TEST(RequestScope, HttpsOfAnyHostPasses) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://tenant.azurecontainerapps.io/api/health",
         "https://tenant.azurecontainerapps.io/api/health"},
        {"https://127.0.0.1:9443/x?y=1#f", "https://127.0.0.1:9443/x?y=1"},
        {"https://[::1]/", "https://[::1]/"},
        {"HTTPS://Example.COM/Path", "https://example.com/Path"},
        {"https://user@example.com", "https://user@example.com"},
    };
    for (const auto& [url, sent] : cases) {
        const auto checked = check_request_url(&kHttpsOnly, url);
        ASSERT_TRUE(checked.ok()) << url << ": " << checked.error();
        EXPECT_EQ(*checked, sent);
    }
}

TEST(RequestScope, EverythingElseIsRefused) {
    for (const char* url :
         {"http://127.0.0.1:8443/health", "http://localhost/api", "http://example.com",
          "file:///etc/passwd", "ftp://example.com/", "gopher://example.com/", "ws://example.com",
          "https:relative", "https:///path-without-host", "//example.com/x", "/api/health", "",
          "vyk://localhost/index.html", "data:text/plain,x", "not a url"}) {
        const auto checked = check_request_url(&kHttpsOnly, url);
        ASSERT_FALSE(checked.ok()) << url;
        EXPECT_THAT(checked.error(), ::testing::HasSubstr("not allowed")) << url;
    }
}

TEST(RequestScope, FollowsTheGrantsScope) {
    EXPECT_FALSE(check_request_url(nullptr, "https://example.com/").ok());
    const framework::UrlScope narrow{{"https://api.example.com/**", "http://localhost:*/**"},
                                     {"https://api.example.com/admin/**"}};
    EXPECT_TRUE(check_request_url(&narrow, "https://api.example.com/v1").ok());
    EXPECT_TRUE(check_request_url(&narrow, "http://localhost:3000/x").ok());
    EXPECT_FALSE(check_request_url(&narrow, "https://api.example.com/admin/users").ok());
    EXPECT_FALSE(check_request_url(&narrow, "https://other.example.com/v1").ok());
}

}  // namespace
}  // namespace vyk::plugins::http
