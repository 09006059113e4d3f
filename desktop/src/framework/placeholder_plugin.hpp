#pragma once
// A plugin that only reserves its member of the bridge object (an empty object) and has no
// commands yet; stands in for a plugin until it is built.

#include <string>

#include "framework/plugin.hpp"

namespace vyk::framework {

class PlaceholderPlugin : public Plugin {
  public:
    explicit PlaceholderPlugin(std::string name) : name_(std::move(name)) {}

    std::string_view name() const override { return name_; }
    std::string bridge_script() const override { return "native[" + quoted_name() + "] = {};"; }

  private:
    std::string quoted_name() const { return "\"" + name_ + "\""; }
    std::string name_;
};

}  // namespace vyk::framework
