# What `cmake --install` puts on a system, and the Debian package CPack makes of it:
#   cmake --build build --target package    (or: cd build && cpack -G DEB)
include(GNUInstallDirs)

set(kestrel_app_id org.kestrel.Watch)
set(CPACK_PACKAGE_NAME kestrel)
# A distributor puts a real address here; the placeholder makes lintian report bogus-mail-host.
set(KESTREL_PACKAGE_MAINTAINER "Kestrel developers <kestrel@localhost>" CACHE STRING
  "Maintainer of the Debian package and of its changelog entry: \"Name <address>\"")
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

# Manual pages, the copyright file and the changelog, gzip-compressed without a time stamp (-n) so
# that two builds of one tree give the same package.
find_program(KESTREL_GZIP gzip REQUIRED)
set(kestrel_docs "${CMAKE_BINARY_DIR}/packaging/doc")
set(kestrel_compressed)
foreach(program IN LISTS kestrel_programs)
  if(TARGET ${program})
    configure_file(${CMAKE_SOURCE_DIR}/packaging/man/${program}.1 ${kestrel_docs}/${program}.1 COPYONLY)
    list(APPEND kestrel_compressed ${kestrel_docs}/${program}.1)
    install(FILES ${kestrel_docs}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
# The package is made from its own tree, a native package in Debian's terms: its changelog is
# changelog.gz, not changelog.Debian.gz.
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${kestrel_docs}/changelog @ONLY)
list(APPEND kestrel_compressed ${kestrel_docs}/changelog)
install(FILES ${kestrel_docs}/changelog.gz ${CMAKE_SOURCE_DIR}/packaging/copyright
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
set(kestrel_compressed_outputs)
foreach(file IN LISTS kestrel_compressed)
  get_filename_component(name ${file} NAME)
  add_custom_command(OUTPUT ${file}.gz
    COMMAND ${KESTREL_GZIP} -9 -n -k -f ${file}
    DEPENDS ${file}
    COMMENT "Compressing packaging/doc/${name}")
  list(APPEND kestrel_compressed_outputs ${file}.gz)
endforeach()
add_custom_target(kestrel_package_docs ALL DEPENDS ${kestrel_compressed_outputs})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VENDOR Kestrel)
set(CPACK_PACKAGE_CONTACT "${KESTREL_PACKAGE_MAINTAINER}")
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
