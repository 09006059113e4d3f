// Start-up of Vyk.

#include <cstdio>
#include <cstdlib>

#include "logging/setup.hpp"

int main() {
    if (auto installed = vyk::log::install_from_environment(); !installed) {
        std::fprintf(stderr, "%s\n", installed.error().c_str());
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
