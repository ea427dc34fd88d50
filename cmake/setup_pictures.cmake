# The heights of the setup program's header pictures (windows/installer/CMakeLists.txt), which the
# Windows build makes and the tests of both builds read (tests/pe, tests/e2e_win).
#
# The Modern UI's header picture control is 100 x 35 dialog units, so its height in pixels follows
# the dialog font: 35 x its height / 8, rounded as MapDialogRect rounds. That is 57 px for
# Windows' own 8 pt Tahoma at 96 dpi (13 px high), and more at higher dpi; under a Wine without
# Tahoma (Debian's fonts-wine) the font is whichever sans-serif face it falls back to: DejaVu Sans
# gives 57 px too, Liberation Sans, 12 px high, 53 px. One picture for each font height from 11 to
# 26 px, so that the setup program can show the one that fits the header as it is, unscaled.
set(QUILLMAR_HEADER_PICTURE_HEIGHTS)
foreach(font_height RANGE 11 26)
  math(EXPR height "(35 * ${font_height} + 4) / 8")
  list(APPEND QUILLMAR_HEADER_PICTURE_HEIGHTS ${height})
endforeach()
# The one the header shows at 96 dpi with Windows' own dialog font, at the size NSIS documents
# for its header pictures (150 x 57 px).
set(QUILLMAR_HEADER_PICTURE_STANDARD_HEIGHT 57)
