# The Windows unit-test binary under Wine (included by tests/unit/CMakeLists.txt when WIN32).
#
# Starting Wine costs a second or more, so the binary runs as a whole, once per CTest test, not
# once per test case; its own output lists every case. Every Wine run goes through
# cmake/wine-run.sh (the cross-compiling emulator): a private Xvfb, the prefix in the build tree.

target_compile_options(quillmar_unit_tests PRIVATE -include ${CMAKE_CURRENT_SOURCE_DIR}/win32/posix_compat.h)
# The tests' own code unoptimised, the libraries they link as quillmar.exe has them (tests/CMakeLists.txt).
target_compile_options(quillmar_unit_tests PRIVATE -O0)

# The child program the process tests start: it reports what it was given and what it can reach.
add_executable(quillmar_win32_test_child ${CMAKE_CURRENT_SOURCE_DIR}/win32/test_child.cpp)
target_link_options(quillmar_win32_test_child PRIVATE -municode)
target_link_libraries(quillmar_win32_test_child PRIVATE ws2_32)
# The tests find it beside themselves, so no Linux path has to reach a Windows program.
set_target_properties(quillmar_unit_tests quillmar_win32_test_child PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_dependencies(quillmar_unit_tests quillmar_win32_test_child)

# The first Wine start creates the prefix (tens of seconds); later runs reuse it.
add_test(NAME windows_wine_prefix
  COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh ${QUILLMAR_WINEPREFIX} hostname.exe)
set_tests_properties(windows_wine_prefix PROPERTIES
  FIXTURES_SETUP wine_prefix RESOURCE_LOCK wine_prefix TIMEOUT 300 LABELS windows)

# The whole binary with the C locale, in which Wine's user interface language is US English; and
# the language tests again with German as the user's language.
add_test(NAME windows_unit_tests COMMAND quillmar_unit_tests)
add_test(NAME windows_ui_language_german COMMAND quillmar_unit_tests --gtest_filter=UserUiLanguage.*)
set_tests_properties(windows_unit_tests PROPERTIES
  ENVIRONMENT "LC_ALL=C.UTF-8;QUILLMAR_EXPECTED_UI_LANGUAGE=en-US")
set_tests_properties(windows_ui_language_german PROPERTIES
  ENVIRONMENT "LC_ALL=de_DE.UTF-8;QUILLMAR_EXPECTED_UI_LANGUAGE=de-DE")
set_tests_properties(windows_unit_tests windows_ui_language_german PROPERTIES
  FIXTURES_REQUIRED wine_prefix RESOURCE_LOCK wine_prefix TIMEOUT 600 LABELS "unit;windows")
