#pragma once
// A window that shows every kind of widget the toolkit has, for looking at the theme and for
// the screenshot test.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tovarn/ui/actions.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/kit/dialog.hpp"
#include "tovarn/ui/kit/menus.hpp"
#include "tovarn/ui/kit/notices.hpp"
#include "tovarn/ui/kit/password_field.hpp"
#include "tovarn/ui/kit/tag_field.hpp"
#include "tovarn/ui/kit/toolbar.hpp"
#include "tovarn/ui/kit/widgets.hpp"

namespace tovarn::ui::gallery {

struct Gallery {
  Gallery();

  int tab = 0;
  bool remember = true;
  bool sync_clips = false;
  int lock_after = 1;
  int kind = 0;
  double length = 20;
  int pinned = -1;  // the row dropped on the drop target
  ListSelection<int> selection;
  std::shared_ptr<ActionSet> actions;
  WindowMenu window_menu;
  Toolbar toolbar;
  CommandPalette palette;
  PopupMenu context;
  Notices notices;
  PasswordField password;
  PasswordField shown_password;
  TagField tags;
  std::unique_ptr<MessageDialog> dialog;
  RgbaImage picture;
  std::vector<std::string> log;

  // ids the update reads
  std::vector<WidgetId> tabs;
  std::vector<std::pair<WidgetId, int>> rows;
  WidgetId remember_box, clips_switch, lock_choice, kind_choice, length_slider, length_field,
      length_row, open_dialog, open_palette, toast_button, pin_target;
};

void view(Gallery& g, Builder& b);
void update(Gallery& g, WindowState& state, std::span<const Event> events, Instant now);

// Sets the gallery up as the screenshot shows it: notices, a context menu; `page` 1 opens the
// dialog, 2 the palette.
void stage(Gallery& g, int page, Instant now);

}  // namespace tovarn::ui::gallery
