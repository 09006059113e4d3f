#pragma once
// The plugins of the page, in the order the application registers them: the page's HTTP
// requests ("http"), opening URLs with the desktop's default handler ("shell"), and self-update
// from the signed feed ("updater").

#include <memory>

#include "framework/plugin.hpp"

namespace vyk::plugins {

std::unique_ptr<framework::Plugin> http_plugin();
std::unique_ptr<framework::Plugin> shell_plugin();
std::unique_ptr<framework::Plugin> updater_plugin();

}  // namespace vyk::plugins
