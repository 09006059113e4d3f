#pragma once
// The fixture page under tests/framework/fixture/, embedded at build time by the same
// generator as the program's page.

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "framework/asset_table.hpp"

namespace vyk::fixture {

const framework::AssetTable& fixture_page_assets();

inline std::string source_file(const std::string& relative) {
    const char* root = std::getenv("VYK_SOURCE_DIR");
    std::ifstream file(std::string(root ? root : ".") + "/" + relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline std::string fixture_file(const std::string& path) {
    return source_file("desktop/tests/framework/fixture" + path);
}

}  // namespace vyk::fixture
