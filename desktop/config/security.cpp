#include "config/app_config.hpp"

namespace vyk::config {

// Deployment hosts: the identity platform's script host (MSAL Browser), the container-hosting
// domain the Korva servers run under, the sign-in host and the second script host.
framework::CspPolicy content_security_policy() {
    return {
        {"default-src", {"'self'"}},
        {"script-src", {"'self'", "https://alcdn.msauth.net"}},
        {"connect-src",
         {"'self'", "https://*.azurecontainerapps.io", "https://login.microsoftonline.com",
          "https://alcdn.msftauth.net"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"img-src", {"'self'", "data:"}},
    };
}

}  // namespace vyk::config
