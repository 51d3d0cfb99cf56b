#pragma once
// The login list's selection (UnlockedView::set_selection and click_select, in selection.cpp),
// a text field's text replaced from the program, and the pane shown while no login is open.

#include <string_view>

#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/id.hpp"
#include "tovarn/ui/window_state.hpp"

namespace tovarn::pass {

namespace widget {
// Replaces the field's whole text from the program: no caret or selection is kept, and the
// field is drawn anew.
void set_field_text(ui::WindowState& state, ui::WidgetId field, std::string_view text);
}  // namespace widget

// "No login open" with a key and a line of help, centred; returns the pane.
ui::WidgetId empty_selection_help(ui::Builder& b, ui::WidgetId parent);

}  // namespace tovarn::pass
