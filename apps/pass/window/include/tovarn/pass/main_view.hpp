#pragma once
// The vault window's widgets for one frame, rebuilt from `PassApp` every time: the quick access
// window, or the main window with its vault tabs, the active vault's screen (still looking, the
// create form, the unlock form, or the unlocked pages), the status bar, the open dialog, the
// command palette and the notices. What the update reads back (the widgets' bindings, the
// password fields' ids) is written into the state; the view keeps nothing of its own.
//
//   void view(ui::WindowContext& w, ui::Builder& b) override { pass_main_view(app, w.window, b); }
//
// Main thread only.

#include <optional>

#include "tovarn/pass/app.hpp"
#include "tovarn/pass/collection_dialogs.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/id.hpp"
#include "tovarn/ui/kit/dialog.hpp"

namespace tovarn::pass {

// Builds `window`, one of the vault window's kinds.
void pass_main_view(PassApp& app, ui::WindowId window, ui::Builder& b);

namespace app {

// A dialog slot over the window under `parent`, when it holds one. Its first build gives the
// default button the focus; the built dialog stays in the slot, where the next update reads its
// answer.
void dialog_view(std::optional<ui::MessageDialog>& slot, ui::Builder& b, ui::WidgetId parent);
void dialog_view(std::optional<ConfirmDialog>& slot, ui::Builder& b, ui::WidgetId parent);

}  // namespace app

}  // namespace tovarn::pass
