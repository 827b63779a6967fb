# Installing (cmake --install build --prefix P, or make install PREFIX=P) and
# the Debian package (make package). Everything lands under the prefix in
# the freedesktop places: the two programs, the launcher, the icons, the
# AppStream metainfo, the man pages, and the licence and credits.
include(GNUInstallDirs)

set(ZARVIK_APP_ID "app.zarvik.Zarvik")
set(_linux ${PROJECT_SOURCE_DIR}/assets/linux)
set(_gen_linux ${PROJECT_BINARY_DIR}/generated/linux)
file(MAKE_DIRECTORY ${_gen_linux})

foreach(_program zarvik zarvik-devservice)
  if(TARGET ${_program})
    install(TARGETS ${_program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(FILES ${_linux}/${ZARVIK_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_linux}/${ZARVIK_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
file(GLOB _icon_sizes RELATIVE ${_linux}/icons ${_linux}/icons/*)
foreach(_size ${_icon_sizes})
  install(DIRECTORY ${_linux}/icons/${_size}/
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}/apps)
endforeach()

# Man pages carry the project version and are installed compressed.
set(_man_pages)
foreach(_page zarvik.1 zarvik-devservice.1)
  configure_file(${_linux}/man/${_page} ${_gen_linux}/${_page} @ONLY)
  add_custom_command(
    OUTPUT ${_gen_linux}/${_page}.gz
    COMMAND gzip -9 -n -c ${_gen_linux}/${_page} > ${_gen_linux}/${_page}.gz
    DEPENDS ${_gen_linux}/${_page}
    VERBATIM)
  list(APPEND _man_pages ${_gen_linux}/${_page}.gz)
endforeach()
add_custom_target(zarvik_man_pages ALL DEPENDS ${_man_pages})
install(FILES ${_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The package's copyright file (machine-readable, pointing to the common
# licences) and its changelog, in Debian's formats.
set(ZARVIK_PACKAGE_MAINTAINER "The Zarvik developers <zarvik@example.invalid>" CACHE STRING
    "Maintainer field of the Debian package")
configure_file(${_linux}/debian/changelog ${_gen_linux}/changelog @ONLY)
add_custom_command(
  OUTPUT ${_gen_linux}/changelog.gz
  COMMAND gzip -9 -n -c ${_gen_linux}/changelog > ${_gen_linux}/changelog.gz
  DEPENDS ${_gen_linux}/changelog
  VERBATIM)
add_custom_target(zarvik_changelog ALL DEPENDS ${_gen_linux}/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/CREDITS.md
              ${PROJECT_SOURCE_DIR}/README.md ${_linux}/debian/copyright
              ${_gen_linux}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package. Its Depends line is computed by dpkg-shlibdeps from
# the shared libraries the installed programs link.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarvik)
set(CPACK_PACKAGE_VENDOR "The Zarvik developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ask about what is on the screen or what you say")
# The long description; CPack puts the summary line above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Zarvik keeps a small control bar floating above all other windows. On a
global hotkey it captures the display under the bar, or records the
microphone while the voice hotkey is held, sends the picture or the clip
to the Zarvik service and streams the answer into a window under the bar.

The package also holds zarvik-devservice, a local stand-in for the
service for trying the program.")
set(CPACK_PACKAGE_CONTACT "${ZARVIK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# strip keeps the compilers' .comment and .note sections; they go before
# the package is made.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_strip.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Run-time helpers found by name rather than linked: root certificates for
# HTTPS, xdg-open for the key page link, a Secret Service for the key.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates, xdg-utils, gnome-keyring")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The launcher, metainfo and man pages validate; the package holds what it
# should, its dependencies resolve here, and its programs run.
add_test(NAME desktop_files_test
         COMMAND ${PROJECT_SOURCE_DIR}/tests/package/desktop_files_test.sh
                 ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR} ${PROJECT_VERSION})
set_tests_properties(desktop_files_test PROPERTIES LABELS unit TIMEOUT 60)
if(TARGET zarvik AND TARGET zarvik-devservice)
  add_test(NAME package_test
           COMMAND ${PROJECT_SOURCE_DIR}/tests/package/package_test.sh
                   ${PROJECT_BINARY_DIR} ${PROJECT_VERSION})
  set_tests_properties(package_test PROPERTIES LABELS package TIMEOUT 300)
endif()
if(TARGET zarvik AND TARGET zarvik-devservice)
  zarvik_test(command_line_test SOURCES tests/integration/command_line_test.cpp
              LIBS zarvik_version LABEL integration TIMEOUT 60)
  target_compile_definitions(command_line_test PRIVATE ZARVIK_PROJECT_VERSION="${PROJECT_VERSION}")
  add_dependencies(command_line_test zarvik zarvik-devservice)
endif()
