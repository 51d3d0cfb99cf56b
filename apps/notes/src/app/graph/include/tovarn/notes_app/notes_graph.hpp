#pragma once
// The graph of notes: every note that opened as a dot, every link between two of them as a line,
// coloured by the top-level folder a note lies under and dimmed where it does not match the
// search. While shown, its panel takes the place of the note list and the editor.
//
//   app.graph = build_notes_graph();              // at start, after a server switch, locked
//   ... the frame, while app.graph.is_shown:      graph_panel(app, b, main_row);
//   ... the update, the canvas's step:            graph_events(app, ctx, events);
//   close_graph(app);                             // commands.hpp: hides it, the dots kept
//
// The lists are worked out again only when the loaded notes or folders changed (their ids and row
// versions), the dimming only then or when the search changed; every other frame reuses both.
// The dots' places live with the canvas; hiding the graph keeps them by note id, and the next
// canvas puts them back. Main thread only; nothing here fails.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tovarn/proto/item.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/graph.hpp"
#include "tovarn/ui/id.hpp"

namespace tovarn::notes_app {

struct NotesApp;

// The canvas's label, and its key in the window.
inline constexpr std::string_view kGraphLabel = "Notes graph";
inline constexpr std::string_view kGraphKey = "notes-graph";
inline constexpr std::string_view kHideUnlinkedLabel = "Hide notes without links";

// What the lists were made from: each loaded note's id and row version in list order, then each
// loaded folder's.
using GraphFingerprint = std::vector<std::pair<proto::ItemId, std::int64_t>>;
using GraphIdSet = std::unordered_set<ui::GraphNodeId, ui::GraphNodeIdHash>;

struct NotesGraph {
  // What the canvas shows: never changed once made, a change is a new copy.
  std::shared_ptr<const ui::GraphModel> canvas_model;
  // The canvas the last built frame mounted, and its layout while it stays mounted.
  std::optional<ui::WidgetId> canvas_id{};
  std::weak_ptr<const ui::GraphLayout> canvas_layout{};
  // Where the dots stood when the graph last hid; put back on the next canvas.
  std::vector<ui::GraphPosition> saved_positions{};
  std::optional<GraphFingerprint> built_from{};
  std::optional<std::string> dim_search{};  // the search `dimmed` was worked out for
  GraphIdSet dimmed{};                      // notes that do not match it
  std::uint64_t link_count = 0;             // pairs of notes linked either way
  std::uint64_t match_count = 0;            // notes that matched at the last dimming
  std::optional<ui::WidgetId> hide_toggle_id{};
  bool is_shown = false;
  bool hide_unlinked = false;
  bool focus_requested = false;  // the next panel focuses the canvas and the open note's dot

  // Every dot's place on the mounted canvas, in node order; empty when no canvas is mounted or
  // none of its dots has a place yet.
  [[nodiscard]] std::vector<ui::GraphPosition> current_positions() const;

  // What this frame's refresh changed, for the panel built right after it.
  struct Lists {
    std::vector<ui::GraphNode> nodes;
    std::vector<ui::GraphEdge> edges;
    std::vector<ui::GraphGroup> groups;
  };
  struct Fresh {
    std::optional<Lists> lists{};  // made anew
    bool dimmed = false;           // `dimmed` was worked out anew
  };
  Fresh fresh{};
};

// A hidden graph with no lists, labelled "Notes graph".
[[nodiscard]] NotesGraph build_notes_graph();

// Brings the lists, groups, link count and dimming in line with the loaded notes and folders and
// the search; run at the start of every build of the panel.
void refresh_graph(NotesApp& app);

// The panel under `parent`: the search field, the "Hide notes without links" switch, the counts
// and the back button over the canvas. Refreshes first.
void graph_panel(NotesApp& app, ui::Builder& b, ui::WidgetId parent);

// The canvas's step of the update: the switch's changes, and a dot activated hides the graph and
// opens that note. Other reports of the canvas change nothing. True when anything changed.
bool graph_events(NotesApp& app, ui::Context& ctx, std::span<const ui::Event> events);

// "1 note, 3 links": the notes and the links as the panel counts them.
[[nodiscard]] std::string graph_counts(std::size_t notes, std::uint64_t links);

}  // namespace tovarn::notes_app
