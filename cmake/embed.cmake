# Writes OUTPUT, a C++ source holding the bytes of INPUT as nnue_builtin_data
# (nnue_builtin_size 0 when INPUT does not exist).
if(EXISTS "${INPUT}")
  file(READ "${INPUT}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
else()
  set(bytes "0")
  set(size 0)
endif()
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}: do not edit.\n#include <cstddef>\n"
  "extern const unsigned char nnue_builtin_data[];\nextern const size_t nnue_builtin_size;\n"
  "alignas(64) const unsigned char nnue_builtin_data[] = {${bytes}};\n"
  "const size_t nnue_builtin_size = ${size};\n")
