# The Debian package: `cpack -G DEB` in the build folder (or `make package`)
# builds zureruz_<version>_<arch>.deb with the window, the command line, the
# manual page, the desktop entry, the icon, and the documentation files that
# Debian asks for.
include(GNUInstallDirs)

set(ZURERUZ_PACKAGE_CONTACT "Zureruz maintainers <maintainers@zureruz.invalid>")
# The date of the changelog's one entry, as Debian writes dates.
set(ZURERUZ_PACKAGE_DATE "Sun, 13 Dec 2026 00:00:00 +0000")

set(package_doc ${CMAKE_INSTALL_DATADIR}/doc/zureruz)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9 -n -k -f ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(zureruz-package-changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz ${CMAKE_CURRENT_LIST_DIR}/copyright
        DESTINATION ${package_doc})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zureruz)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ZURERUZ_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "spell table patch maker")
# The long description; the summary above is its first line.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "Zureruz compares an old and a new version of a spell table (comma-separated\n"
       "integers, one spell per line) and writes a patch file listing the changed\n"
       "columns of every changed or new spell under a comment line with its name.\n"
       "It comes as a window, zureruz, and a command line, zureruz-cli.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link (Qt 6 Widgets and what it needs) come from
# dpkg-shlibdeps; the icon and the window's own SVG icon need Qt's SVG
# plugins and the window needs a platform plugin, neither of which is linked.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)
