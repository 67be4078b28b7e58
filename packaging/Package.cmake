# The Debian package: `cpack -G DEB` in the build folder gives taluvo_VERSION_ARCH.deb. Its
# dependencies are computed from the binaries by dpkg-shlibdeps, plus the General MIDI sound font
# that the sequencer loads at run time.

# The package's copyright and changelog, in the folder Debian keeps them in.
set(TALUVO_INSTALL_PACKAGE_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/taluvo)
execute_process(COMMAND date -u -R -d "${TALUVO_RELEASE_DATE}"
  OUTPUT_VARIABLE TALUVO_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE date_result)
if(NOT date_result EQUAL 0)
  message(FATAL_ERROR "TALUVO_RELEASE_DATE is not a date: ${TALUVO_RELEASE_DATE}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
  COMMENT "Compressing the changelog")
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${TALUVO_INSTALL_PACKAGE_DOCDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME taluvo)

set(CPACK_PACKAGE_NAME taluvo)
set(CPACK_PACKAGE_VENDOR "The Taluvo project")
set(CPACK_PACKAGE_CONTACT "The Taluvo project <taluvo@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "media recorder and player for wave sound, MIDI, video and audio CDs")
set(CPACK_PACKAGE_DESCRIPTION "Taluvo is a small desktop recorder and player with one window. Pick
a device type, open a file or an audio CD, and drive it with nine transport
buttons. It plays wave and AU sound, MIDI files through a General MIDI
synthesizer, AVI video inside the window, DAT recordings and audio CDs from a
drive or a CUE/BIN image, and records new wave files from the sound input. The
media keys and the desktop's media controls reach it. The package also holds
taluvo-mci, a shell that runs media command strings.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://taluvo.example.org/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The control library is the program's own: dpkg-shlibdeps finds it in the package, not in a package
# of the system.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
# libsqlite3-0: the settings store loads it by name when first opened, so shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "timgm6mb-soundfont, libsqlite3-0")
# Qt's Wayland platform: without it the window runs through XWayland in a Wayland session (blurry on
# scaled screens).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
