/*
 * Turns the loaded notes and folders into a graph model and mounts it as a panel with the search
 * field, a switch for unlinked dots, counts and a way back. While building, graph_panel first has
 * refresh_graph compare the loaded items and the search with what the last lists and dim marks
 * were made from, which leaves new ones in `app.graph.fresh`. It then copies the shared const
 * model, applies them to the copy and swaps that in, so an unchanged frame keeps the same model.
 * graph_events matches events against the widget ids the last graph_panel stored.
 */
#include "tovarn/notes_app/notes_graph.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <unordered_map>

#include "tovarn/notes_app/app.hpp"
#include "tovarn/notes_app/command_set.hpp"
#include "tovarn/notes_app/commands.hpp"
#include "tovarn/notes_app/main_view.hpp"
#include "tovarn/notes_app/messages.hpp"
#include "tovarn/notes_app/note_texts.hpp"
#include "tovarn/notes_app/places.hpp"
#include "tovarn/text/text.hpp"
#include "tovarn/ui/style.hpp"

namespace tovarn::notes_app {
namespace {

using ui::GraphNodeId;
using ui::Style;

GraphNodeId node_id(const proto::ItemId& id) {
  return id.bytes;
}

proto::ItemId item_id(const GraphNodeId& id) {
  return proto::ItemId{id};
}

// Zero takes the plural too: 0 gives "0 notes", 1 gives "1 note".
std::string count_of(std::uint64_t n, std::string_view noun) {
  return n == 1 ? fmt::format("1 {}", noun) : fmt::format("{} {}s", n, noun);
}

const ui::Icon& cross_icon() {
  static const ui::Icon icon = line_icon(R"(<path d="M6 6l12 12M18 6L6 18"/>)");
  return icon;
}

// Ids and versions in list order, notes before folders. An item added, removed, moved within its
// list or given a new version makes the value differ, without a look at the texts.
GraphFingerprint fingerprint(const NotesApp& app) {
  GraphFingerprint out;
  out.reserve(app.loaded_notes.size() + app.loaded_folders.size());
  for (const LoadedNote& n : app.loaded_notes) out.emplace_back(n.id, n.version);
  for (const LoadedFolder& f : app.loaded_folders) out.emplace_back(f.id, f.version);
  return out;
}

// Each note's group: the top-level folder above it, found by walking up the parents it names.
// A walk that meets a folder twice or a parent that is not loaded ends in no group.
class Groups {
 public:
  explicit Groups(const NotesApp& app) {
    // These are pointers into `app.loaded_folders`, so a Groups must not outlive that list or see
    // it change.
    for (const LoadedFolder& f : app.loaded_folders) folders_.try_emplace(node_id(f.id), &f);
    const FolderChildren children = folder_children(app);
    if (const auto top = children.find(std::nullopt); top != children.end()) {
      for (const FolderChild& child : top->second) {
        const LoadedFolder* f = folders_.at(node_id(child.id));
        // Folders standing at the top only because their chain is broken are no group.
        if (f->folder.parent) continue;
        // The index is the place in `top_`, counted after the skip above, so `top_`, `index_` and
        // `used_` agree on it.
        const auto index = static_cast<std::uint32_t>(top_.size());
        top_.push_back({index, std::string(f->folder.name.view())});
        index_.emplace(node_id(child.id), index);
      }
    }
    used_.assign(top_.size(), false);
  }

  // Besides answering, this marks the group as used, so used() is complete once of() has run for
  // the notes concerned.
  std::optional<std::uint32_t> of(const std::optional<proto::ItemId>& folder) {
    if (!folder) return std::nullopt;
    const auto start = folders_.find(node_id(*folder));
    if (start == folders_.end()) return std::nullopt;
    // A remembered group was marked used when it was first found, so returning early loses
    // nothing.
    if (const auto known = memo_.find(start->first); known != memo_.end()) return known->second;
    GraphIdSet seen{start->first};
    const LoadedFolder* at = start->second;
    // For a note in "2024", inside "Plans", inside "alpha", the walk ends at alpha, which has no
    // parent. For two folders naming each other it goes from A to B, fails to insert A again and
    // breaks at B.
    while (at->folder.parent) {
      const auto up = folders_.find(node_id(*at->folder.parent));
      if (up == folders_.end() || !seen.insert(up->first).second) break;
      at = up->second;
    }
    std::optional<std::uint32_t> group;
    // After a break `at` still names a parent, which is how a broken chain is told from a real
    // top-level folder.
    if (!at->folder.parent) group = index_.at(node_id(at->id));
    memo_.emplace(start->first, group);
    if (group) used_[*group] = true;
    return group;
  }

  // The groups some note lies in, in folder order, with their indices.
  std::vector<ui::GraphGroup> used() const {
    // Indices are not closed up: with alpha 0, Beta 1 and gamma 2 and no note under Beta, the
    // result holds 0 and 2, matching what of() gave the notes.
    std::vector<ui::GraphGroup> out;
    for (std::size_t i = 0; i < top_.size(); ++i)
      if (used_[i]) out.push_back(top_[i]);
    return out;
  }

 private:
  std::unordered_map<GraphNodeId, const LoadedFolder*, ui::GraphNodeIdHash> folders_;
  std::unordered_map<GraphNodeId, std::uint32_t, ui::GraphNodeIdHash> index_;
  // Holds the answer "no group" as well, so a broken chain is walked once per starting folder.
  std::unordered_map<GraphNodeId, std::optional<std::uint32_t>, ui::GraphNodeIdHash> memo_;
  std::vector<ui::GraphGroup> top_;
  std::vector<bool> used_;
};

// Notes that do not open get no dot, and a link to one is dropped. The number of linked pairs goes
// out through `link_count`.
NotesGraph::Lists make_lists(const NotesApp& app, std::uint64_t& link_count) {
  std::vector<const LoadedNote*> opened;
  std::unordered_map<GraphNodeId, std::uint32_t, ui::GraphNodeIdHash> index;
  for (const LoadedNote& n : app.loaded_notes) {
    if (!n.content) continue;
    // The size before the push is the note's place in `opened`, which the pairs and neighbour
    // counts below use as its number.
    index.try_emplace(node_id(n.id), static_cast<std::uint32_t>(opened.size()));
    opened.push_back(&n);
  }

  // Each linked pair once, the lower index first: its count is the number of links, and each
  // note's neighbours are the pairs it is in.
  NotesGraph::Lists lists;
  std::vector<std::uint64_t> pairs;
  for (std::uint32_t i = 0; i < opened.size(); ++i) {
    for (const proto::ItemId& to : note::linked_note_ids(opened[i]->content->text.view())) {
      // A self link would form the pair (i, i) and add 2 to the note's own neighbours.
      if (to == opened[i]->id) continue;
      const auto j = index.find(node_id(to));
      if (j == index.end()) continue;
      // Edges keep their direction: A to B and B to A are two edges here but the same pair below.
      lists.edges.push_back({.from = node_id(opened[i]->id), .to = j->first, .directed = true});
      // Both halves are 64 bits wide so that the shift by 32 is defined. A link from note 5 to
      // note 2 gives lo 2 and hi 5, the same value as a link from 2 to 5.
      const std::uint64_t lo = std::min(i, j->second), hi = std::max(i, j->second);
      pairs.push_back(lo << 32 | hi);
    }
  }
  std::ranges::sort(pairs);
  // unique drops equal neighbours only, so the sort has to come first.
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  link_count = pairs.size();
  // With links 0 to 1, 1 to 0 and 0 to 2, the pairs left are (0, 1) and (0, 2): two links,
  // neighbours 2, 1, 1 and so weights 3, 2, 2.
  std::vector<std::uint32_t> neighbours(opened.size(), 0);
  for (const std::uint64_t pair : pairs) {
    ++neighbours[pair >> 32];
    ++neighbours[pair & 0xffffffffU];
  }

  Groups groups(app);
  lists.nodes.reserve(opened.size());
  for (std::uint32_t i = 0; i < opened.size(); ++i) {
    const notes::Note& note = *opened[i]->content;
    lists.nodes.push_back({.id = node_id(opened[i]->id),
                           .label = std::string(note::title_or_empty(note.text.view()).view()),
                           .weight = 1.0f + static_cast<float>(neighbours[i]),
                           .group = groups.of(note.folder)});
  }
  // Has to follow the loop, since groups.of() marks there which groups are in use.
  lists.groups = groups.used();
  return lists;
}

// Judges the same notes that make_lists gives a dot, so a note that does not open is neither a
// match nor dimmed.
void dim(NotesApp& app) {
  NotesGraph& g = app.graph;
  g.dimmed.clear();
  g.match_count = 0;
  for (const LoadedNote& n : app.loaded_notes) {
    if (!n.content) continue;
    if (note::matches_search(n.content->text.view(), n.content->tags, app.search))
      ++g.match_count;
    else
      g.dimmed.insert(node_id(n.id));
  }
  // Kept so that refresh_graph can tell whether the marks still fit the search.
  g.dim_search = app.search;
}

// The search field of the note list, here in a box 300 wide that may shrink to 120.
void search_field(NotesApp& app, ui::Builder& b, ui::WidgetId bar) {
  const NotesGraph& g = app.graph;
  ui::SearchField& search = app.note_list.search;
  // A search of spaces alone counts as empty here, so no count is shown for it.
  search.set_count(g.match_count, !text::trim(app.search).empty());
  Style box = Style{}.fixed_width(300);
  box.min_width = ui::Dim::px(120);
  b.key("graph-search");
  const ui::WidgetId holder = b.row(bar, box);
  // The exchange clears the request as it reads it, so the field takes the focus once and not on
  // each later frame.
  const ui::WidgetId input = search.view(b, holder, std::exchange(app.focus_search, false));
  // A field new to this frame starts empty; it shows the search the list had.
  if (b.state().text(input) != app.search) search.set_text(b.state(), app.search);
}

void back_button(NotesApp& app, ui::Builder& b, ui::WidgetId bar) {
  b.key("graph-back")
      .tooltip(
          fmt::format("Back to the notes ({})", command_shortcut_text(Cmd::Graph).value_or("")));
  Style s = Style{}.fixed_width(30).fixed_height(30);
  s.shrink = 0;
  s.padding = ui::Edges::all(0);
  s.align = ui::Align::Center;
  s.justify = ui::Justify::Center;
  const ui::WidgetId button = b.button(bar, "", {.look = ui::ButtonLook::Flat}, s);
  b.icon(button, cross_icon(), 18, ui::Paint::of(ui::Role::Text));
  // Sends the same command as the shortcut, so both ways of hiding the graph run the same code.
  register_click(app, button, NotesMsg::Command{Cmd::Graph});
}

}  // namespace

// The layout is held weakly: once its canvas is gone the lock gives null and the result is empty.
std::vector<ui::GraphPosition> NotesGraph::current_positions() const {
  if (!canvas_id) return {};
  const std::shared_ptr<const ui::GraphLayout> layout = canvas_layout.lock();
  return layout ? layout->positions() : std::vector<ui::GraphPosition>{};
}

NotesGraph build_notes_graph() {
  NotesGraph g;
  // An empty model from the start, because graph_panel and graph_events dereference `canvas_model`
  // without a check.
  g.canvas_model = std::make_shared<const ui::GraphModel>(std::string(kGraphLabel));
  return g;
}

std::string graph_counts(std::size_t notes, std::uint64_t links) {
  return fmt::format("{}, {}", count_of(notes, "note"), count_of(links, "link"));
}

void refresh_graph(NotesApp& app) {
  NotesGraph& g = app.graph;
  // Drops what an earlier call left, so old lists or marks are not applied a second time.
  g.fresh = {};
  GraphFingerprint now = fingerprint(app);
  if (!g.built_from || *g.built_from != now) {
    g.fresh.lists = make_lists(app, g.link_count);
    g.built_from = std::move(now);
  }
  // New lists need new marks even when the search stayed the same, since the notes or their texts
  // may differ. A new search alone leaves the lists as they are.
  if (g.fresh.lists || !g.dim_search || *g.dim_search != app.search) {
    dim(app);
    g.fresh.dimmed = true;
  }
}

void graph_panel(NotesApp& app, ui::Builder& b, ui::WidgetId parent) {
  // Comes before the widgets, as the search field's count reads the match count made here.
  refresh_graph(app);
  NotesGraph& g = app.graph;

  b.key("graph-panel");
  const ui::WidgetId column = b.column(parent, Style{}.pad(12).spacing(8).grow_by(1));  // 1

  // 2: the top bar.
  b.key("graph-bar");
  const ui::WidgetId bar = b.row(column, Style{}.spacing(12).align_items(ui::Align::Center));
  search_field(app, b, bar);
  b.key("hide-unlinked");
  g.hide_toggle_id = b.toggle_switch(bar, kHideUnlinkedLabel, g.hide_unlinked);
  b.key("graph-counts");
  const ui::WidgetId counts = b.column(bar, Style{}.grow_by(1));
  b.text(counts, graph_counts(g.canvas_model->nodes().size(), g.link_count),
         ui::TextStyle{}.role(ui::Role::Muted).elided());
  back_button(app, b, bar);

  // 5 and 6 go before the canvas is mounted, so it is handed the lists and marks in this frame.
  if (g.fresh.lists || g.fresh.dimmed) {
    // The canvas shares the const model, so changes go into a copy. The copy also carries over
    // what is not fresh, such as the hide switch.
    auto model = std::make_shared<ui::GraphModel>(*g.canvas_model);
    if (g.fresh.lists) {
      NotesGraph::Lists lists = std::move(*g.fresh.lists);
      // A moved-from optional still holds a value, so it is reset by hand.
      g.fresh.lists.reset();
      model->set_groups(std::move(lists.groups));
      // Weights are 1 and more, so the canvas takes them.
      (void)model->set_lists(std::move(lists.nodes), std::move(lists.edges));
    }
    if (g.fresh.dimmed) {
      // The model gets its own copy of the set, so a later dim() that clears `g.dimmed` cannot
      // change a model already handed out.
      model->set_dim([dimmed = std::make_shared<const GraphIdSet>(g.dimmed)](
                         const GraphNodeId& id) { return dimmed->contains(id); });
    }
    g.canvas_model = std::move(model);
  }

  // 3: the canvas fills the rest of the column.
  Style canvas_style = Style{}.grow_by(1);
  canvas_style.min_width = ui::Dim::px(0);
  canvas_style.min_height = ui::Dim::px(0);
  b.key(kGraphKey);
  const ui::WidgetId canvas = b.graph(column, g.canvas_model, canvas_style);
  // Read before the next line overwrites the id; it decides whether saved places are put back.
  const bool mounted_before = g.canvas_id.has_value();
  g.canvas_id = canvas;
  g.canvas_layout = ui::shared_graph_layout(b.state(), canvas);

  // 4: a new canvas gets the places the dots had when the graph last hid.
  if (!mounted_before && !g.saved_positions.empty())
    ui::put_graph_positions(b.state(), canvas, std::exchange(g.saved_positions, {}));

  // 7
  if (std::exchange(g.focus_requested, false)) {
    b.focus(canvas);
    // A note begun but not stored has no id to look up, so it selects nothing.
    if (app.open.state == OpenNote::State::Stored)
      (void)ui::select_graph_node(b.state(), canvas, node_id(app.open.id));
  }
}

// Returns whether an event was acted on. Both ids are copied before the loop, so closing the graph
// midway does not change what later events are compared with.
bool graph_events(NotesApp& app, ui::Context& ctx, std::span<const ui::Event> events) {
  bool changed = false;
  const std::optional<ui::WidgetId> toggle = app.graph.hide_toggle_id;
  const std::optional<ui::WidgetId> canvas = app.graph.canvas_id;
  for (const ui::Event& e : events) {
    if (toggle && e.widget == *toggle && e.kind == ui::EventKind::Toggled) {
      NotesGraph& g = app.graph;
      g.hide_unlinked = e.detail != 0;
      // The switch is set on the model itself, so graph_panel's later copies keep it without
      // setting it again.
      auto model = std::make_shared<ui::GraphModel>(*g.canvas_model);
      model->set_hide_unlinked(g.hide_unlinked);
      g.canvas_model = std::move(model);
      changed = true;
    } else if (canvas && e.widget == *canvas && e.kind == ui::EventKind::GraphActivated) {
      // One batch can hold two activations; the check keeps the second from closing a graph
      // already hidden.
      if (app.graph.is_shown) close_graph(app);
      open_note(app, ctx, item_id(e.node));
      changed = true;
    }
  }
  return changed;
}

}  // namespace tovarn::notes_app
