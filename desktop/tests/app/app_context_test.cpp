/*
 * Pins what build_app_context puts together: identity, window, icons, updater settings, content
 * policy and command permissions. Each test builds a fresh context and compares it with values
 * written out here, so a deliberate change to the configuration has to be made in both places. The
 * policy and permission tests pass the context through the framework's serve_asset, find_grant and
 * scope_allows, and so check the effect as well as the data. The icon test also reads files from
 * the source tree.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "app_context.hpp"
#include "framework/asset_server.hpp"
#include "framework/permissions.hpp"

namespace vyk {
namespace {

// Without VYK_SOURCE_DIR the path starts at the working directory. A file that cannot be opened
// gives an empty string, which then fails the icon's signature check and is reported under its
// name.
std::string desktop_file(const std::string& relative) {
    const char* root = std::getenv("VYK_SOURCE_DIR");
    std::ifstream file(std::string(root ? root : ".") + "/desktop/" + relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(AppContext, IdentityWindowAndIcons) {
    const AppContext context = build_app_context();
    EXPECT_EQ(context.product_name, "Vyk");
    EXPECT_EQ(context.version, "0.1.0");
    EXPECT_EQ(context.identifier, "com.vyk.app");
    EXPECT_EQ(context.package_info.package_name, "vyk-app");
    EXPECT_TRUE(context.package_info.authors.empty());
    // ASSERT and not EXPECT, since front() on an empty vector is undefined.
    ASSERT_EQ(context.windows.size(), 1u);
    const auto& main = context.windows.front();
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.title, "Vyk");
    EXPECT_EQ(main.width, 480);
    EXPECT_EQ(main.height, 400);
    EXPECT_EQ(main.min_width, 400);
    EXPECT_EQ(main.min_height, 300);
    EXPECT_TRUE(main.center);
    EXPECT_TRUE(context.global_bridge);

    EXPECT_EQ(context.default_window_icon.width, 16);
    EXPECT_EQ(context.default_window_icon.height, 16);
    // 16 x 16 pixels at four bytes each make 1024.
    EXPECT_EQ(context.default_window_icon.rgba.size(), 1024u);

    ASSERT_EQ(
        context.bundle_icons,
        (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                  "icons/icon.ico", "icons/icon.png"}));
    for (const auto& icon : context.bundle_icons) {
        const std::string bytes = desktop_file(icon);
        // The PNG signature holds no zero byte, so the plain literal is compared in full, all
        // eight bytes.
        const bool png = bytes.starts_with("\x89PNG\r\n\x1a\n");
        // This signature begins with zero bytes, so the literal needs its length of 4 spelled out;
        // without it the string would end before its first byte.
        const bool ico = bytes.size() > 6 && bytes.compare(0, 4, std::string("\0\0\1\0", 4)) == 0;
        EXPECT_TRUE(icon.ends_with(".ico") ? ico : png) << icon;
    }
}

TEST(AppContext, UpdaterSettingsArePlaceholdersOverHttps) {
    const AppContext context = build_app_context();
    // Checked first and with ASSERT: looking up a missing key in a const JSON object with [] is
    // undefined.
    ASSERT_TRUE(context.plugin_settings.contains("updater"));
    EXPECT_EQ(context.plugin_settings.size(), 1u);
    const auto& updater = context.plugin_settings["updater"];
    ASSERT_EQ(updater["endpoints"].size(), 1u);
    const std::string endpoint = updater["endpoints"][0];
    EXPECT_TRUE(endpoint.starts_with("https://"));
    // The doubled braces are literal text: the placeholders must still be unfilled in the
    // configuration.
    EXPECT_TRUE(endpoint.ends_with("/vyk-desktop/{{target}}/{{arch}}/{{current_version}}"));
    EXPECT_TRUE(updater["pubkey"].is_string());
    EXPECT_FALSE(updater.contains("installMode"));
    EXPECT_FALSE(updater.contains("dangerousInsecureTransportProtocol"));
}

TEST(AppContext, ServedIndexCarriesTheConfiguredPolicy) {
    const AppContext context = build_app_context();
    ASSERT_NE(context.assets, nullptr);
    auto page = framework::serve_asset(*context.assets, context.csp, "/index.html");
    ASSERT_EQ(page.status, 200u);
    const std::string csp(page.header("Content-Security-Policy"));
    // The nonce's digits are not fixed, hence a pattern. The ^ demands default-src as the first
    // directive, with script-src right behind it.
    EXPECT_TRUE(std::regex_search(
        csp,
        std::regex(
            "^default-src 'self'; script-src 'self' https://alcdn\\.msauth\\.net 'nonce-[0-9]+'")))
        << csp;
    EXPECT_NE(
        csp.find(
            "; connect-src 'self' https://*.azurecontainerapps.io "
            "https://login.microsoftonline.com "
            "https://alcdn.msftauth.net; style-src 'self' 'unsafe-inline'; img-src 'self' data:"),
        std::string::npos)
        << csp;
    // script-src stands before style-src, so an 'unsafe-inline' there would be found first and the
    // two positions would differ.
    EXPECT_EQ(csp.find("unsafe-inline'; img"), csp.find("unsafe-inline"));
}

TEST(AppContext, GrantsAsATable) {
    const AppContext context = build_app_context();
    const auto& table = context.permissions;
    struct Case {
        const char* command;
        const char* window;
        const char* origin;
        bool granted;
    };
    // The granted rows share the window "main" and the app's own origin. The first three refused
    // rows change the window or the origin of a granted command; the rest keep both and name a
    // command that has no grant.
    const Case cases[] = {
        {"plugin:http|fetch", "main", "vyk://localhost", true},
        {"plugin:http|fetch_cancel", "main", "vyk://localhost", true},
        {"plugin:http|fetch_send", "main", "vyk://localhost", true},
        {"plugin:http|fetch_read_body", "main", "vyk://localhost", true},
        {"plugin:http|fetch_cancel_body", "main", "vyk://localhost", true},
        {"plugin:shell|open", "main", "vyk://localhost", true},
        {"plugin:updater|check", "main", "vyk://localhost", true},
        {"plugin:updater|download", "main", "vyk://localhost", true},
        {"plugin:updater|install", "main", "vyk://localhost", true},
        {"plugin:updater|download_and_install", "main", "vyk://localhost", true},
        {"plugin:http|fetch", "settings", "vyk://localhost", false},
        {"plugin:shell|open", "main", "https://example.com", false},
        {"plugin:updater|check", "main", "http://127.0.0.1:8443", false},
        {"plugin:shell|execute", "main", "vyk://localhost", false},
        {"plugin:shell|kill", "main", "vyk://localhost", false},
        {"plugin:window|set_title", "main", "vyk://localhost", false},
        {"plugin:window|close", "main", "vyk://localhost", false},
        {"plugin:webview|create_webview_window", "main", "vyk://localhost", false},
        {"plugin:app|version", "main", "vyk://localhost", false},
        {"get_pending_pairings", "main", "vyk://localhost", false},
    };
    // find_grant returns a pointer to the grant, so a refusal shows as null and the comparison
    // turns it into the row's bool.
    for (const Case& c : cases) {
        EXPECT_EQ(framework::find_grant(table, c.command, {c.window, c.origin},
                                        framework::kAppOrigin) != nullptr,
                  c.granted)
            << c.command << " " << c.window << " " << c.origin;
    }
    // Equals the number of granted rows above, so a grant added without a row fails here.
    EXPECT_EQ(table.grants.size(), 10u);
}

TEST(AppContext, HttpScopesAdmitHttpsOnly) {
    const AppContext context = build_app_context();
    const auto& table = context.permissions;
    for (const auto& grant : table.grants) {
        const bool http = grant.command.starts_with("plugin:http|");
        // A scope belongs to the http commands and to no others. ASSERT also guards the
        // dereference of grant.scope below.
        ASSERT_EQ(grant.scope.has_value(), http) << grant.command;
        if (!http) {
            continue;
        }
        const auto& scope = table.scopes.at(*grant.scope);
        // The scheme decides: an arbitrary host and path pass over https, while plain http is
        // refused even for the local machine.
        EXPECT_TRUE(framework::scope_allows(
            scope, "https://korva.example.azurecontainerapps.io/api/whoami"));
        EXPECT_TRUE(framework::scope_allows(scope, "https://any.host/any/path?q=1"));
        EXPECT_FALSE(framework::scope_allows(scope, "http://localhost:5000/api"));
        EXPECT_FALSE(framework::scope_allows(scope, "http://127.0.0.1:8443/pair/init"));
        EXPECT_FALSE(framework::scope_allows(scope, "ftp://example.com/"));
    }
}

}  // namespace
}  // namespace vyk
