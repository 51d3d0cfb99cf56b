// The command set's texts as the frame and the views show them, the rules that enable the
// commands, and the palette over the set.

#include "tovarn/notes_app/command_set.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tovarn::notes_app {
namespace {

TEST(CommandTexts, TooltipAddsTheShortcutOnlyWhereThereIsOne) {
  struct Case {
    Cmd cmd;
    std::optional<std::string> shortcut;
    std::string tooltip;
  };
  const std::vector<Case> cases = {
      {Cmd::NewFolder, "Ctrl+Shift+N", "New folder (Ctrl+Shift+N)"},
      {Cmd::Sync, std::nullopt, "Sync now"},
      {Cmd::Graph, "Ctrl+G", "Graph (Ctrl+G)"},
      {Cmd::ToggleView, "Ctrl+E", "Edit or preview (Ctrl+E)"},
      {Cmd::Palette, "Ctrl+Shift+P", "Command palette (Ctrl+Shift+P)"},
      {Cmd::Lock, "Ctrl+L", "Lock (Ctrl+L)"},
      {Cmd::Send, std::nullopt, "Send to..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(cmd_name(c.cmd));
    EXPECT_EQ(command_shortcut_text(c.cmd), c.shortcut);
    EXPECT_EQ(command_tooltip(c.cmd), c.tooltip);
  }
  // "Go to note" and the chooser entries share one icon; the two without one have none.
  EXPECT_FALSE(command_icon(Cmd::GoTo).empty());
  EXPECT_TRUE(command_icon(Cmd::ToggleFolders).empty());
  EXPECT_TRUE(command_icon(Cmd::Palette).empty());
}

}  // namespace
}  // namespace tovarn::notes_app
