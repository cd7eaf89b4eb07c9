# SPDX-License-Identifier: GPL-2.0-or-later
# Writes the bytes of INPUT as a C++ array: cmake -DINPUT=... -DOUTPUT=... -DNAME=... -P EmbedBytes.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}\n#include <cstddef>\nalignas(8) extern const unsigned char ${NAME}[] = {${bytes}};\nextern const std::size_t ${NAME}_size = sizeof(${NAME});\n")
