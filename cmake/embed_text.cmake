# Writes the text of INPUT into OUTPUT as a C++ header: one string_view constant, NAME, in
# namespace NAMESPACE. Run at build time (cmake -P), so the header follows every edit of INPUT.
file(READ ${INPUT} text)
set(delimiter "quillmar_text")
if(text MATCHES "\\)${delimiter}\"")
  message(FATAL_ERROR "${INPUT} holds the raw string's delimiter )${delimiter}\"")
endif()
file(WRITE ${OUTPUT}.tmp
     "// Generated from ${INPUT} by cmake/embed_text.cmake: edit that file, not this one.\n"
     "#pragma once\n#include <string_view>\n"
     "namespace ${NAMESPACE} {\n"
     "inline constexpr std::string_view ${NAME} = R\"${delimiter}(${text})${delimiter}\";\n"
     "}\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
