#pragma once
// The widget table's private records, shared by the window state and the builder.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "tovarn/base/secret.hpp"
#include "tovarn/ui/window_state.hpp"

namespace tovarn::ui {

struct WindowState::FieldState {
  std::string text;
  base::SecretString secret;
  bool is_secret = false;
  std::uint64_t revision = 0;
  Caret caret;
};

struct WindowState::Slot {
  std::uint32_t generation = 1;
  bool live = false;
  bool dirty = false;               // the user changed its state since it was last built
  std::uint32_t node = kNoNode;     // its node in the frame numbered `claimed`
  std::uint64_t claimed = 0;
  std::unique_ptr<FieldState> field;
};

// Per-frame bookkeeping of the builder, kept to reuse its memory.
struct WindowState::Scratch {
  std::vector<std::uint32_t> cursor;          // per node: the next previous child to try
  std::vector<std::uint32_t> counter_of;      // per node: its entry in `counters`, or kNoNode
  std::vector<std::array<std::uint32_t, kKindCount>> counters;
  std::unordered_map<std::uint64_t, std::uint32_t> keyed;  // (parent node, key) -> node
  // Previous children by match hash, made for a parent only once its children come out of order.
  std::unordered_map<std::uint32_t, std::unordered_multimap<std::uint64_t, std::uint32_t>> index;

  void reset() {
    cursor.clear();
    counter_of.clear();
    counters.clear();
    keyed.clear();
    index.clear();
  }
};

// "root > column > row \"banner\" > icon": where a node sits, for messages.
std::string describe_path(const Frame& frame, std::uint32_t node);

}  // namespace tovarn::ui
