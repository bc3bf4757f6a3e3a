# cmake -DNAME=ns::name -DINPUT=file -DOUTPUT=file.cpp -P embed_file.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Break the initialiser into lines so that compilers and editors cope with large files.
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
string(REGEX MATCH "^(.*)::([^:]+)$" qualified "${NAME}")
if(qualified)
  set(ns_open "namespace ${CMAKE_MATCH_1} {")
  set(ns_close "}")
  set(short "${CMAKE_MATCH_2}")
else()
  set(ns_open "")
  set(ns_close "")
  set(short "${NAME}")
endif()
# A temporary name of its own: make may run this for one output from several goals at once.
string(RANDOM LENGTH 12 unique)
set(temporary "${OUTPUT}.${unique}.tmp")
file(WRITE "${temporary}" "// Generated from ${INPUT}; do not edit.
#include <cstdint>
#include <span>
${ns_open}
namespace {
alignas(16) const std::uint8_t data[${size} + 1] = {
${bytes}
0};
}
extern const std::span<const std::uint8_t> ${short};
const std::span<const std::uint8_t> ${short}{data, ${size}};
${ns_close}
")
file(RENAME "${temporary}" "${OUTPUT}")
