# Writes a C++ header holding every file of the folder DIR as a table of name and bytes
# (tovarn::pass::embedded::kFiles), for the set-up to pick the extension's files from.
file(GLOB paths LIST_DIRECTORIES false ${DIR}/*)
list(SORT paths)
set(arrays "")
set(rows "")
set(n 0)
foreach(path IN LISTS paths)
  get_filename_component(name ${path} NAME)
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" length)
  math(EXPR size "${length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
  string(REGEX REPLACE "(([^,]*,){32})" "\\1\n" body "${body}")
  string(APPEND arrays "inline constexpr std::uint8_t file${n}[] = {\n${body}0};\n")
  string(APPEND rows "    Embedded{\"${name}\", std::span<const std::uint8_t>(file${n}, ${size})},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE ${OUT}.new "// Generated from apps/pass/extension/ by embed_extension.cmake.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
namespace tovarn::pass::embedded {
struct Embedded {
  std::string_view name;
  std::span<const std::uint8_t> bytes;
};
${arrays}inline constexpr std::array<Embedded, ${n}> kFiles = {
${rows}};
}  // namespace tovarn::pass::embedded
")
# Rewritten only when it changed, so an unchanged folder rebuilds nothing.
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
