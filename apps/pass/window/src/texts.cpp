/*
 * Turns a count of seconds into a short English phrase; from an hour up, odd seconds are dropped,
 * so 7325 becomes "2 h 2 min".
 */
#include <fmt/format.h>

#include "tovarn/pass/texts.hpp"

namespace tovarn::pass {

std::string short_duration(std::uint64_t n) {
  if (n < 60) return fmt::format("{} s", n);
  if (n < 3600) {
    if (n % 60 != 0) return fmt::format("{} min {} s", n / 60, n % 60);
    return n < 120 ? std::string("1 minute") : fmt::format("{} minutes", n / 60);
  }
  if (n % 3600 != 0) return fmt::format("{} h {} min", n / 3600, n % 3600 / 60);
  return n < 7200 ? std::string("1 hour") : fmt::format("{} hours", n / 3600);
}

}  // namespace tovarn::pass
