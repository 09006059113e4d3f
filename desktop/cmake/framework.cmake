# The desktop framework's build steps: the generator of embedded asset tables (a host tool),
# the table of the page under src/ linked into vyk_framework, and the fixture page table of the
# framework's tests (added to them in tests/CMakeLists.txt).

add_executable(vyk-generate-assets
  ${CMAKE_CURRENT_SOURCE_DIR}/tools/generate_assets.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/framework/brotli_codec.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/framework/script_hash.cpp)
target_include_directories(vyk-generate-assets PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_compile_options(vyk-generate-assets PRIVATE ${VYK_WARNINGS})
target_link_libraries(vyk-generate-assets PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

# vyk_asset_table(<output.cpp> <function> <root> <globs relative to root...>)
# Generates the table of the files under <root> that match the globs and exist at configure time
# (CONFIGURE_DEPENDS re-runs the glob when files come or go).
function(vyk_asset_table output function root)
  set(patterns)
  foreach(glob ${ARGN})
    list(APPEND patterns ${root}/${glob})
  endforeach()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${root} ${patterns})
  list(SORT files)
  set(inputs)
  foreach(file ${files})
    list(APPEND inputs ${root}/${file})
  endforeach()
  add_custom_command(
    OUTPUT ${output}
    COMMAND vyk-generate-assets --function ${function} --root ${root} --output ${output} ${files}
    DEPENDS vyk-generate-assets ${inputs}
    COMMENT "Embedding ${root}"
    VERBATIM)
endfunction()

set(VYK_PAGE_DIR ${PROJECT_SOURCE_DIR}/src)

# The page's two libraries come from npm (pinned in package.json, installed by scripts/setup).
# They are copied at configure time so that the glob of the page table below finds them;
# configure_file makes a changed library re-run the configuration.
foreach(vyk_page_lib marked/lib/marked.umd.js dompurify/dist/purify.min.js)
  set(vyk_page_lib_source ${PROJECT_SOURCE_DIR}/node_modules/${vyk_page_lib})
  if(NOT EXISTS ${vyk_page_lib_source})
    message(FATAL_ERROR "${vyk_page_lib_source} is missing: run scripts/setup (npm ci) first")
  endif()
  get_filename_component(vyk_page_lib_name ${vyk_page_lib} NAME)
  configure_file(${vyk_page_lib_source} ${VYK_PAGE_DIR}/js/lib/${vyk_page_lib_name} COPYONLY)
endforeach()
set(vyk_page_table ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_page_assets.cpp)
vyk_asset_table(${vyk_page_table} vyk::framework::embedded_page_assets ${VYK_PAGE_DIR}
  *.html *.css js/*.js js/lib/*.js)
target_sources(vyk_framework PRIVATE ${vyk_page_table})

set(vyk_fixture_dir ${CMAKE_CURRENT_SOURCE_DIR}/tests/framework/fixture)
set(vyk_fixture_table ${CMAKE_CURRENT_BINARY_DIR}/generated/fixture_page_assets.cpp)
vyk_asset_table(${vyk_fixture_table} vyk::fixture::fixture_page_assets ${vyk_fixture_dir} *)

add_custom_target(vyk_fixture_assets DEPENDS ${vyk_fixture_table})

