#pragma once
// The widget table's private records, shared by the window state and the builder.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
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
  std::string link{};                      // Markdown views: the last activated destination
  std::optional<Completion> completion{};  // Markdown editors
  std::uint32_t closed_at = kNoNode;       // the trigger offset of a completion closed by code
};

struct WindowState::Slot {
  std::uint32_t generation = 1;
  bool live = false;
  bool dirty = false;            // the user changed its state since it was last built
  bool list_open = false;        // a dropdown whose list the user has open
  std::uint32_t node = kNoNode;  // its node in the frame numbered `claimed`
  std::uint64_t claimed = 0;
  std::unique_ptr<FieldState> field;
  std::shared_ptr<GraphLayout> graph;  // graph canvases: the dots' places, kept across frames
};

// An open-addressing table from a 64-bit hash to a node index, cleared without freeing, so a
// frame's keyed children cost no allocation once the table has grown to size.
class FlatIndex {
 public:
  // The node stored under `hash`, or stores `node` there and answers kNoNode.
  std::uint32_t find_or_insert(std::uint64_t hash, std::uint32_t node) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
      Entry& e = slots_[i];
      if (e.node == kNoNode) {
        e = {hash, node};
        ++used_;
        return kNoNode;
      }
      if (e.hash == hash) return e.node;
    }
  }
  void clear() {
    if (used_ == 0) return;
    for (auto& e : slots_) e.node = kNoNode;
    used_ = 0;
  }

 private:
  struct Entry {
    std::uint64_t hash = 0;
    std::uint32_t node = kNoNode;
  };
  void grow() {
    std::vector<Entry> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Entry{});
    used_ = 0;
    for (const Entry& e : old)
      if (e.node != kNoNode) find_or_insert(e.hash, e.node);
  }
  std::vector<Entry> slots_;
  std::size_t used_ = 0;
};

// Per-frame bookkeeping of the builder, kept to reuse its memory.
struct WindowState::Scratch {
  std::vector<std::uint32_t> cursor;      // per node: the next previous child to try
  std::vector<std::uint32_t> counter_of;  // per node: its entry in `counters`, or kNoNode
  std::vector<std::array<std::uint32_t, kKindCount>> counters;
  FlatIndex keyed;  // (parent node, key) -> node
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
