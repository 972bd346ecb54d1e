# What `cmake --install` puts on a system, and the Debian package CPack makes of it:
#   cmake --build build --target package    (or: cd build && cpack -G DEB)
include(GNUInstallDirs)

set(kestrel_app_id org.kestrel.Watch)
set(kestrel_programs kestrel-watch kestrel-phone kestrel-run kestrel-lzfse kestrel-state)
foreach(program IN LISTS kestrel_programs)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

if(TARGET kestrel-watch)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/${kestrel_app_id}.metainfo.xml
    ${CMAKE_BINARY_DIR}/packaging/${kestrel_app_id}.metainfo.xml @ONLY)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/${kestrel_app_id}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${kestrel_app_id}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/${kestrel_app_id}.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrel)
set(CPACK_PACKAGE_VENDOR Kestrel)
set(CPACK_PACKAGE_CONTACT "Kestrel developers <kestrel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "NES emulator in a small watch-style window")
# Lines of at most 80 characters, as Debian's tools want them.
set(CPACK_PACKAGE_DESCRIPTION "Kestrel plays NES games in a small watch-style Qt Quick window,\n\
receives ROMs from a companion phone program or from files, and keeps\n\
each game's progress as save states.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Debian's section for emulators: "games" is for packages whose programs are in /usr/games.
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
# Shared libraries are found by dpkg-shlibdeps; the QML modules and the symbol icons are loaded at
# run time and have to be named.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-layouts, \
qml6-module-qtquick-window, qml6-module-qtquick-templates, qml6-module-qtqml-workerscript, \
qml6-module-qtquick-dialogs, qml6-module-qt-labs-folderlistmodel, \
adwaita-icon-theme, libqt6svg6")
include(CPack)
