# ImageMagick's convert, which makes pictures from our artwork in icons/ at build time: the
# hicolor icons (cmake/linux_package.cmake) and the pictures of the setup program's pages
# (windows/installer/CMakeLists.txt).
include_guard(GLOBAL)
find_program(QUILLMAR_CONVERT convert)
if(NOT QUILLMAR_CONVERT)
  message(FATAL_ERROR "ImageMagick's convert is missing (scripts/install-deps.sh installs imagemagick)")
endif()
