// The paired apps a benchmark client signs as: the file the run script writes, one app a line,
// "app_id local_token signing_secret".
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "support/signing.hpp"

namespace vyk::bench {

inline std::vector<vyk::testing::AppIdentity> read_apps(const std::string& path) {
    std::vector<vyk::testing::AppIdentity> apps;
    std::ifstream in(path);
    vyk::testing::AppIdentity app;
    while (in >> app.app_id >> app.local_token >> app.signing_secret) {
        apps.push_back(app);
    }
    return apps;
}

}  // namespace vyk::bench
