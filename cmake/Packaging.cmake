# Desktop integration and the Debian package.
include(GNUInstallDirs)

install(FILES packaging/venquil-downloader.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/com.venquil.Downloader.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 48x48 256x256)
  install(FILES resources/icons/${size}/venquil-downloader.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps)
endforeach()

# venquil-cli's manual page, compressed as Debian keeps manual pages.
if(UNIX)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/venquil-cli.1.gz
                     COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/packaging/venquil-cli.1 > ${CMAKE_BINARY_DIR}/venquil-cli.1.gz
                     DEPENDS ${CMAKE_SOURCE_DIR}/packaging/venquil-cli.1 VERBATIM)
  add_custom_target(venquil-cli-manual ALL DEPENDS ${CMAKE_BINARY_DIR}/venquil-cli.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/venquil-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME venquil-downloader)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Venquil")
set(CPACK_PACKAGE_CONTACT "Venquil downloader team <dev@venquil.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Download textbook PDFs from the Venquil education platform")
set(CPACK_PACKAGE_DESCRIPTION "A desktop window (venquil-downloader) and a terminal program (venquil-cli) on the same core.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
# The package's Depends come from the binary's libraries (dpkg-shlibdeps); debug symbols stay out.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The window's Chinese text and the emoji of its description need these fonts; Qt's own texts
# (standard buttons, file dialogs) read Chinese with its translations.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk, ca-certificates, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji")
include(CPack)
