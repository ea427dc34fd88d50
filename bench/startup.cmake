# The start-up benchmark's probe, run by bench/startup_bench.sh (`make bench`), never by a test.
# It watches the X display for the program's window; the top level looks X11 up only after the
# benchmarks, so find it here.
find_package(X11 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

add_executable(quillmar_startup_probe ${CMAKE_CURRENT_LIST_DIR}/startup_probe.cpp)
target_link_libraries(quillmar_startup_probe PRIVATE quillmar_platform X11::X11 nlohmann_json::nlohmann_json)
