# The plugins' page-side scripts (src/plugins/*/*.js), embedded into vyk_plugins as text, and
# the test-only updater switches of automation builds.
#
# Run as a script (cmake -P) it writes one generated source: -DOUTPUT=<file.cpp> -DINPUTS=<a;b;c>
# -DFUNCTIONS=<f;g;h>, each function returning the text of the input at the same place.

if(CMAKE_SCRIPT_MODE_FILE)
  set(text "// Generated from the plugins' page-side scripts; do not edit.\n#include <string_view>\n\nnamespace vyk::plugins {\n")
  list(LENGTH INPUTS count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    list(GET INPUTS ${i} input)
    list(GET FUNCTIONS ${i} function)
    file(READ ${input} script)
    string(FIND "${script}" ")vykjs\"" clash)
    if(NOT clash EQUAL -1)
      message(FATAL_ERROR "${input} contains the raw-string delimiter")
    endif()
    string(APPEND text "\nstd::string_view ${function}() {\n    static constexpr std::string_view kScript = R\"vykjs(${script})vykjs\";\n    return kScript;\n}\n")
  endforeach()
  string(APPEND text "\n}  // namespace vyk::plugins\n")
  file(WRITE ${OUTPUT}.tmp "${text}")
  file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
  file(REMOVE ${OUTPUT}.tmp)
  return()
endif()

set(vyk_plugin_scripts
  ${CMAKE_CURRENT_SOURCE_DIR}/src/plugins/http/fetch.js
  ${CMAKE_CURRENT_SOURCE_DIR}/src/plugins/shell/shell.js
  ${CMAKE_CURRENT_SOURCE_DIR}/src/plugins/updater/updater.js)
set(vyk_plugin_script_functions http_bridge_script shell_bridge_script updater_bridge_script)
set(vyk_plugin_scripts_cpp ${CMAKE_CURRENT_BINARY_DIR}/generated/plugin_bridge_scripts.cpp)
string(REPLACE ";" "\\;" vyk_plugin_scripts_arg "${vyk_plugin_scripts}")
string(REPLACE ";" "\\;" vyk_plugin_functions_arg "${vyk_plugin_script_functions}")
add_custom_command(
  OUTPUT ${vyk_plugin_scripts_cpp}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${vyk_plugin_scripts_cpp} -DINPUTS=${vyk_plugin_scripts_arg}
          -DFUNCTIONS=${vyk_plugin_functions_arg} -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${vyk_plugin_scripts} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Embedding the plugins' page scripts"
  VERBATIM)
target_sources(vyk_plugins PRIVATE ${vyk_plugin_scripts_cpp})

if(VYK_AUTOMATION)
  target_compile_definitions(vyk_plugins PRIVATE VYK_AUTOMATION=1)
endif()
