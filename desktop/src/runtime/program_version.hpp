#pragma once
// The program's version, as the build's project declares it (the top CMakeLists.txt), so the
// window, the health answer and the updater never disagree.

namespace vyk::runtime {

inline constexpr const char* kProgramVersion = VYK_PROGRAM_VERSION;

}  // namespace vyk::runtime
