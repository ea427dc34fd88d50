# Writes OUTPUT: for every interface of INTERFACES (names separated by commas), a class Stub<interface> that derives
# from it and answers each of its methods, and those of the interfaces it extends, with E_NOTIMPL,
# taken word for word from WebView2.h (HEADER). IUnknown's three are left to the class that
# completes a stub. For the test stand-in of the WebView2 runtime, which then overrides only
# what the launcher calls.
file(READ ${HEADER} text)

function(methods_of name out)
  string(FIND "${text}" "\n    ${name} : public " start)
  if(start EQUAL -1)
    message(FATAL_ERROR "WebView2.h declares no interface ${name}")
  endif()
  string(SUBSTRING "${text}" ${start} -1 rest)
  string(REGEX MATCH "^\n    ${name} : public ([A-Za-z0-9_]+)" head "${rest}")
  set(base ${CMAKE_MATCH_1})
  string(FIND "${rest}" "\n    };" end)
  string(SUBSTRING "${rest}" 0 ${end} body)
  string(FIND "${body}" "public:" open)
  math(EXPR open "${open} + 7")
  string(SUBSTRING "${body}" ${open} -1 body)
  string(REPLACE ") = 0;" ") override { return E_NOTIMPL; }" body "${body}")
  set(inherited "")
  if(NOT base STREQUAL "IUnknown")
    methods_of(${base} inherited)
  endif()
  set(${out} "${inherited}\n    // ${name}\n${body}" PARENT_SCOPE)
endfunction()

set(out "// Generated from ${HEADER}; do not edit.\n#pragma once\n#include <windows.h>\n\n#include \"WebView2.h\"\n\n")
string(REPLACE "," ";" interfaces "${INTERFACES}")
foreach(name IN LISTS interfaces)
  methods_of(${name} methods)
  string(APPEND out "class Stub${name} : public ${name} {\n public:${methods}\n};\n\n")
endforeach()
file(WRITE ${OUTPUT} "${out}")
