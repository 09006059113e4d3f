# The Debian package: the program in /usr/bin, its desktop entry, icons and AppStream
# metadata under /usr/share, named after the application identifier so the desktop matches the
# running window (GTK application id and window class) to its entry. `make package` runs CPack.

set(vyk_identifier com.vyk.app)
set(vyk_packaging ${CMAKE_CURRENT_SOURCE_DIR}/packaging)

install(TARGETS vyk-app RUNTIME DESTINATION bin)
install(FILES ${vyk_packaging}/${vyk_identifier}.desktop DESTINATION share/applications)
install(FILES ${vyk_packaging}/${vyk_identifier}.metainfo.xml DESTINATION share/metainfo)
foreach(icon IN ITEMS "32x32.png:32x32" "128x128.png:128x128" "128x128@2x.png:256x256")
  string(REPLACE ":" ";" parts ${icon})
  list(GET parts 0 file)
  list(GET parts 1 size)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/icons/${file}
          DESTINATION share/icons/hicolor/${size}/apps RENAME ${vyk_identifier}.png)
endforeach()

# Debian wants the changelog compressed, without a time stamp in the gzip header.
set(vyk_changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${vyk_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging
  COMMAND gzip -9n -c ${vyk_packaging}/changelog > ${vyk_changelog}
  DEPENDS ${vyk_packaging}/changelog
  VERBATIM)
add_custom_target(vyk_changelog ALL DEPENDS ${vyk_changelog})
install(FILES ${vyk_changelog} ${vyk_packaging}/copyright DESTINATION share/doc/vyk-app)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vyk-app)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client of the Korva data-integration server")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vyk developers <dev@vyk.example.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vyk.example.com/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The synopsis comes from the summary; this is the extended text, one line per list item.
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Vyk signs in to an organisation's Korva server through the system browser and"
  "works with its bridges, reports, pipelines, data syncs and AI chat in one"
  "window. A local proxy on 127.0.0.1:8443 lets paired companion apps call the"
  "server without holding the user's credentials.")
include(CPack)
