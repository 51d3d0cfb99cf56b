/*
 * Prints the fault and its source place to standard error, then aborts without unwinding the
 * stack.
 */
#include "tovarn/base/check.hpp"

#include <cstdio>
#include <cstdlib>

namespace tovarn::base {

void fault(std::string_view what, std::source_location where) {
  // The view may lack a NUL, so its length bounds the print.
  std::fprintf(stderr, "tovarn: caller fault at %s:%u (%s): %.*s\n", where.file_name(),
               static_cast<unsigned>(where.line()), where.function_name(),
               static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace tovarn::base
