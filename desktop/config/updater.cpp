#include "config/app_config.hpp"

namespace vyk::config {

// Placeholders: a package sets the real update host and signing key; until then no update is found.
nlohmann::json plugin_settings() {
    return {{"updater",
             {{"endpoints", nlohmann::json::array({"https://updates.example.invalid/vyk-desktop/"
                                                   "{{target}}/{{arch}}/{{current_version}}"})},
              {"pubkey", "REPLACE-WITH-THE-UPDATE-SIGNING-PUBLIC-KEY"}}}};
}

}  // namespace vyk::config
