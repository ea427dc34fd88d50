# The start-up benchmark's probe, run by bench/startup_bench.sh (`make bench`), never by a test.
# It drives the program with the test harness (tests/harness: processes, the session bus, the X
# display, /proc).
add_executable(quillmar_startup_probe ${CMAKE_CURRENT_LIST_DIR}/startup_probe.cpp)
target_link_libraries(quillmar_startup_probe PRIVATE quillmar_harness)
