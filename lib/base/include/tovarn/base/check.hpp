#pragma once
// Faults of the caller, not of the world: a broken precondition or a state that cannot be. They
// stop the program in every build, release included, naming the place; outside input never
// reaches them (it gets an error value instead).

#include <source_location>
#include <string_view>

namespace tovarn::base {

[[noreturn]] void fault(std::string_view what,
                        std::source_location where = std::source_location::current());

inline void expects(bool condition, std::string_view what,
                    std::source_location where = std::source_location::current()) {
  if (!condition) [[unlikely]]
    fault(what, where);
}

}  // namespace tovarn::base
