# The bridge benchmark's floor, run by the benchmark (bench/bridge_bench.sh), never by a test: a minimal WebKitGTK
# program and its web-process extension that echo a page's message straight back, the cheapest
# page -> UI process -> page round trip the launcher's bridge is compared with.
#
# WebKit loads the extension into its own web processes, which are not built with sanitizers, so
# neither is it; the program is left without them too, so that the floor is not slowed by a debug
# configuration the launcher's release build does not have.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BRIDGE_FLOOR_UI REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
pkg_check_modules(BRIDGE_FLOOR_WEB REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)

add_library(quillmar_bridge_floor_extension MODULE ${CMAKE_CURRENT_LIST_DIR}/bridge_floor_extension.cpp)
target_link_libraries(quillmar_bridge_floor_extension PRIVATE PkgConfig::BRIDGE_FLOOR_WEB)
target_compile_options(quillmar_bridge_floor_extension PRIVATE -fno-sanitize=all)
target_link_options(quillmar_bridge_floor_extension PRIVATE -fno-sanitize=all)
set_target_properties(quillmar_bridge_floor_extension PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/bridge-floor-extensions
  CXX_VISIBILITY_PRESET hidden)

# The program finds the extension in bridge-floor-extensions/ beside itself.
add_executable(quillmar_bridge_floor ${CMAKE_CURRENT_LIST_DIR}/bridge_floor.cpp)
target_link_libraries(quillmar_bridge_floor PRIVATE PkgConfig::BRIDGE_FLOOR_UI)
target_compile_options(quillmar_bridge_floor PRIVATE -fno-sanitize=all)
target_link_options(quillmar_bridge_floor PRIVATE -fno-sanitize=all)
set_target_properties(quillmar_bridge_floor PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_dependencies(quillmar_bridge_floor quillmar_bridge_floor_extension)

# The benchmark itself, which bench/bridge_bench.sh runs: the launcher and the floor started in
# turn with the test harness (tests/harness: processes, a private Xvfb and session bus, X11,
# /proc), the page of bridge_page.html served by the fixture server.
add_executable(quillmar_bridge_bench ${CMAKE_CURRENT_LIST_DIR}/bridge_bench.cpp)
target_link_libraries(quillmar_bridge_bench PRIVATE quillmar_harness)
target_compile_definitions(quillmar_bridge_bench PRIVATE
  QUILLMAR_BRIDGE_PAGE="${CMAKE_CURRENT_LIST_DIR}/bridge_page.html")
add_dependencies(quillmar_bridge_bench quillmar_bridge_floor)
