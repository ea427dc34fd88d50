# The Windows build, cross-compiled with mingw-w64 (cmake/toolchain-mingw64.cmake) and run
# under Wine. Included by the top-level CMakeLists.txt when WIN32 is set.
#
# Debian's -dev packages are built for Linux, so the libraries the launcher uses come in as
# sources or headers of their own: nlohmann-json's headers (a copy, since adding /usr/include to
# the include path would put glibc's headers in front of mingw-w64's), cpp-httplib's full header
# from its Debian source package, and GoogleTest from Debian's googletest sources (tests/).

enable_language(RC)

# Windows 10 APIs, wide-character Win32 by default, and no min/max macros from windows.h.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX)

set(QUILLMAR_WINDOWS_DEPS_DIR ${CMAKE_BINARY_DIR}/_deps)

# nlohmann-json, header-only: the headers of Debian's nlohmann-json3-dev.
set(quillmar_json_include ${QUILLMAR_WINDOWS_DEPS_DIR}/nlohmann-json/include)
if(NOT EXISTS /usr/include/nlohmann/json.hpp)
  message(FATAL_ERROR "nlohmann-json3-dev is missing (scripts/install-deps.sh installs it)")
endif()
file(COPY /usr/include/nlohmann DESTINATION ${quillmar_json_include})
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${quillmar_json_include})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

# cpp-httplib, header-only: Debian's -dev package has only the declarations of its Linux library,
# so the whole header comes from the source package. Fetched once per build tree, never committed.
set(QUILLMAR_CPP_HTTPLIB_DIR ${QUILLMAR_WINDOWS_DEPS_DIR}/cpp-httplib)
if(NOT EXISTS ${QUILLMAR_CPP_HTTPLIB_DIR}/httplib.h)
  message(STATUS "Fetching the cpp-httplib source package into ${QUILLMAR_CPP_HTTPLIB_DIR}")
  execute_process(
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/fetch-debian-source.sh cpp-httplib ${QUILLMAR_CPP_HTTPLIB_DIR}
    RESULT_VARIABLE fetched)
  if(NOT fetched EQUAL 0 OR NOT EXISTS ${QUILLMAR_CPP_HTTPLIB_DIR}/httplib.h)
    message(FATAL_ERROR "Could not get the cpp-httplib source package from the Debian archive")
  endif()
endif()
add_library(cpp_httplib INTERFACE)
target_include_directories(cpp_httplib SYSTEM INTERFACE ${QUILLMAR_CPP_HTTPLIB_DIR})
target_link_libraries(cpp_httplib INTERFACE ws2_32)
add_library(quillmar::cpp_httplib ALIAS cpp_httplib)

# The WebView2 SDK: its header, and its loader staged beside quillmar.exe.
include(${CMAKE_CURRENT_LIST_DIR}/webview2_sdk.cmake)

# What the platform seam calls: Winsock, the known folders, the system's random source.
set(QUILLMAR_WIN32_PLATFORM_LIBS ws2_32 iphlpapi shell32 ole32 uuid bcrypt)
# What a window with dialogs needs.
set(QUILLMAR_WIN32_BACKEND_LIBS user32 gdi32 comctl32 comdlg32 shell32 ole32 uuid)

# Test programs run under Wine, with the prefix in this build tree (cmake/wine-run.sh).
set(QUILLMAR_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh ${QUILLMAR_WINEPREFIX})
