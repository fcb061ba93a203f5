# What `cmake --install` puts where, and the Debian package CPack makes of it.
#
#   bin/quellix                                            the program
#   libexec/quellix-flowhelper                             the per-application helper, when built
#   share/applications/<id>.desktop                        the menu entry
#   share/icons/hicolor/scalable/apps/<id>.svg             the logo
#   share/metainfo/<id>.metainfo.xml                       AppStream metadata
#
# <id> is QUELLIX_APP_ID, the program's one reverse-DNS application id: the desktop
# file's and icon's name, the metadata id, and the desktop file name the program
# reports to the desktop (QGuiApplication::setDesktopFileName).

include(GNUInstallDirs)

set(QUELLIX_SUMMARY "Counts and records the traffic of every network adapter")
set(QUELLIX_DESKTOP_FILE "${QUELLIX_APP_ID}.desktop")

install(TARGETS quellix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

configure_file(${PROJECT_SOURCE_DIR}/resources/desktop/quellix.desktop.in
  ${PROJECT_BINARY_DIR}/desktop/${QUELLIX_DESKTOP_FILE} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/resources/desktop/quellix.metainfo.xml.in
  ${PROJECT_BINARY_DIR}/desktop/${QUELLIX_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/desktop/${QUELLIX_DESKTOP_FILE}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_BINARY_DIR}/desktop/${QUELLIX_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/resources/images/main_icon.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  RENAME ${QUELLIX_APP_ID}.svg)

# The per-application helper comes from its own folder, which may be added after
# this file: its install rule waits for the end of the top-level configuration.
function(quellix_install_helper)
  if(TARGET quellix-flowhelper)
    install(TARGETS quellix-flowhelper RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR})
    # The install-tree test installs the build it belongs to.
    if(TARGET quellix_testsupport)
      add_dependencies(quellix_testsupport quellix-flowhelper)
    endif()
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL quellix_install_helper)

# The Debian package. Its run-time dependencies come from dpkg-shlibdeps (every
# shared library the installed executables link) and Qt's catalogues; Qt's xcb and offscreen platform
# plugins are in libqt6gui6, which that list holds already. The package has no
# maintainer scripts: it grants no capabilities (the program's "install" switch
# does that) and leaves nothing behind on removal.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quellix)
set(CPACK_PACKAGE_VENDOR Marvendolix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${QUELLIX_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION
  "Quellix is a desktop network-traffic monitor. It counts every adapter's bytes each second, \
shows live rates, records usage per hour in a SQLite database and turns that history \
into statistics, charts, quotas, reports and notifications.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY quellix)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "Marvendolix <quellix@marvendolix.com>" CACHE STRING "Maintainer of the Debian package")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own texts (its dialogs' buttons, the file dialog) come from Qt's catalogues,
# read at run time in the interface language: no shared library names them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n")
# QtKeychain loads libsecret when it first reaches the Secret Service, so no shared
# library dependency names it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsecret-1-0")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)
