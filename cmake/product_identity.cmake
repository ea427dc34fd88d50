# The program's name, version and identifier, read from src/settings/identity.h so the build and
# the program never disagree: QUILLMAR_PRODUCT_NAME, QUILLMAR_VERSION, QUILLMAR_IDENTIFIER, and
# QUILLMAR_PACKAGE_NAME, the product name in lower case.
# Included before project(), which takes its version from here.
set(quillmar_identity_header ${CMAKE_CURRENT_LIST_DIR}/../src/settings/identity.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${quillmar_identity_header})
file(READ ${quillmar_identity_header} quillmar_identity_text)
foreach(pair PRODUCT_NAME:QUILLMAR_PRODUCT_NAME PRODUCT_VERSION:QUILLMAR_VERSION IDENTIFIER:QUILLMAR_IDENTIFIER)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 constant)
  list(GET pair 1 variable)
  string(REGEX MATCHALL "\ninline constexpr std::string_view ${constant} = \"[^\"\n]+\"" found "${quillmar_identity_text}")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "src/settings/identity.h must define ${constant} exactly once, on one line")
  endif()
  string(REGEX REPLACE "^[^\"]*\"([^\"]+)\"$" "\\1" value "${found}")
  set(${variable} "${value}")
endforeach()
string(TOLOWER ${QUILLMAR_PRODUCT_NAME} QUILLMAR_PACKAGE_NAME)
