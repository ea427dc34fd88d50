# The Linux desktop integration and the Debian package (`make package`, CPack).
#
# Every Linux build makes the hicolor icons from our artwork in icons/ (the unit tests check them).
# A tree configured with QUILLMAR_SYSTEM_LAYOUT installs the package's layout: the run-time folder
# in /usr/lib/quillmar, /usr/bin/quillmar (a link to the launcher there, which still finds
# lan-server beside its real path), the desktop entry, the icons, the metainfo, a manual page and
# the package's documentation. dpkg's triggers refresh the icon cache, the desktop database and the
# manual page index (the metainfo is read as it is), so the package has no maintainer scripts.

set(QUILLMAR_SUMMARY "Desktop launcher for a local web application")
set(QUILLMAR_PACKAGE_MAINTAINER "Quillmar developers <quillmar@qe.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")
# The date of this version: the changelog's entry, the metainfo's release and the manual page.
set(QUILLMAR_RELEASE_DATE 2026-12-17)
set(QUILLMAR_RELEASE_TIME "Thu, 17 Dec 2026 09:00:00 +0000")
string(TOUPPER ${QUILLMAR_PACKAGE_NAME} QUILLMAR_PACKAGE_NAME_UPPER)
string(TOLOWER ${QUILLMAR_SUMMARY} QUILLMAR_SUMMARY_LOWER)

set(QUILLMAR_LINUX_DIR ${CMAKE_BINARY_DIR}/linux)

# --- Icons: every hicolor size from the artwork drawn for it (tools/make_icons.py renders each
# size on its own pixel grid): the PNGs for 32, 128 and 256 px, icon.ico's images for the others
# (its images are 16, 32, 48, 64, 128 and 256 px, in this order). Re-encoded without time stamps
# so that a rebuild gives the same bytes.
include(${CMAKE_CURRENT_LIST_DIR}/imagemagick.cmake)
set(QUILLMAR_HICOLOR_DIR ${QUILLMAR_LINUX_DIR}/hicolor)
set(QUILLMAR_ICON_SIZES 16 32 48 64 128 256)
set(quillmar_icon_source_16 "icon.ico[0]")
set(quillmar_icon_source_32 32x32.png)
set(quillmar_icon_source_48 "icon.ico[2]")
set(quillmar_icon_source_64 "icon.ico[3]")
set(quillmar_icon_source_128 128x128.png)
set(quillmar_icon_source_256 128x128@2x.png)
set(quillmar_icons)
foreach(size IN LISTS QUILLMAR_ICON_SIZES)
  set(source ${quillmar_icon_source_${size}})
  string(REGEX REPLACE "\\[[0-9]+\\]$" "" source_file ${source})
  set(icon ${QUILLMAR_HICOLOR_DIR}/${size}x${size}/apps/${QUILLMAR_IDENTIFIER}.png)
  add_custom_command(
    OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUILLMAR_HICOLOR_DIR}/${size}x${size}/apps
    COMMAND ${QUILLMAR_CONVERT} ${CMAKE_SOURCE_DIR}/icons/${source} -strip
            -define png:exclude-chunks=date,time PNG32:${icon}
    DEPENDS ${CMAKE_SOURCE_DIR}/icons/${source_file}
    COMMENT "Making the ${size} px hicolor icon from icons/${source}"
    VERBATIM)
  list(APPEND quillmar_icons ${icon})
endforeach()
add_custom_target(quillmar-hicolor-icons ALL DEPENDS ${quillmar_icons})

# The package's file name; the tests of another tree find the package by it.
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE QUILLMAR_DEB_ARCH
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(QUILLMAR_DEB_FILE_NAME ${QUILLMAR_PACKAGE_NAME}_${QUILLMAR_VERSION}_${QUILLMAR_DEB_ARCH}.deb)

if(NOT QUILLMAR_SYSTEM_LAYOUT)
  return()
endif()

# --- The desktop entry, the metainfo, the manual page and the package's documentation: made
# only in the tree that installs them.
configure_file(${CMAKE_SOURCE_DIR}/linux/desktop.entry.in ${QUILLMAR_LINUX_DIR}/${QUILLMAR_IDENTIFIER}.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/linux/metainfo.xml.in ${QUILLMAR_LINUX_DIR}/${QUILLMAR_IDENTIFIER}.metainfo.xml @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/linux/manpage.1.in ${QUILLMAR_LINUX_DIR}/${QUILLMAR_PACKAGE_NAME}.1 @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/linux/changelog.in ${QUILLMAR_LINUX_DIR}/changelog @ONLY)
set(quillmar_compressed)
foreach(file ${QUILLMAR_PACKAGE_NAME}.1 changelog)
  # Debian policy: gzip -9, without the file's name and time, so the bytes are reproducible.
  add_custom_command(
    OUTPUT ${QUILLMAR_LINUX_DIR}/${file}.gz
    COMMAND gzip -9nkf ${file}
    DEPENDS ${QUILLMAR_LINUX_DIR}/${file}
    WORKING_DIRECTORY ${QUILLMAR_LINUX_DIR}
    VERBATIM)
  list(APPEND quillmar_compressed ${QUILLMAR_LINUX_DIR}/${file}.gz)
endforeach()
add_custom_target(quillmar-package-docs ALL DEPENDS ${quillmar_compressed})

# --- The system layout.
file(MAKE_DIRECTORY ${QUILLMAR_LINUX_DIR}/bin)
file(CREATE_LINK ../lib/${QUILLMAR_PACKAGE_NAME}/quillmar ${QUILLMAR_LINUX_DIR}/bin/${QUILLMAR_PACKAGE_NAME} SYMBOLIC)
install(FILES ${QUILLMAR_LINUX_DIR}/bin/${QUILLMAR_PACKAGE_NAME} DESTINATION bin)
install(FILES ${QUILLMAR_LINUX_DIR}/${QUILLMAR_IDENTIFIER}.desktop DESTINATION share/applications)
install(FILES ${QUILLMAR_LINUX_DIR}/${QUILLMAR_IDENTIFIER}.metainfo.xml DESTINATION share/metainfo)
foreach(size IN LISTS QUILLMAR_ICON_SIZES)
  install(FILES ${QUILLMAR_HICOLOR_DIR}/${size}x${size}/apps/${QUILLMAR_IDENTIFIER}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${QUILLMAR_LINUX_DIR}/${QUILLMAR_PACKAGE_NAME}.1.gz DESTINATION share/man/man1)
install(FILES ${CMAKE_SOURCE_DIR}/linux/copyright ${QUILLMAR_LINUX_DIR}/changelog.gz
        DESTINATION share/doc/${QUILLMAR_PACKAGE_NAME})

# --- The package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QUILLMAR_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${QUILLMAR_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT ${QUILLMAR_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME ${QUILLMAR_DEB_FILE_NAME})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QUILLMAR_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUILLMAR_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${QUILLMAR_SUMMARY}
${QUILLMAR_PRODUCT_NAME} opens a window with an embedded web view, starts its companion
server lan-server beside itself, and shows the server's web interface at
http://localhost:8787/ once the server accepts connections. Closing the
window stops the server.")
# The libraries the launcher, lan-server and the web-process extension link decide the Depends.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
