/*
 * Builds the modal card that creates, renames or deletes a collection. One layout serves the three
 * kinds: texts_of turns the dialog's kind into a set of texts, and collection_dialog lays them out
 * around a single name field. Submitting the field and clicking the confirm button send the same
 * PassAction, while Cancel closes the modal. The CollectionDialog passed in carries state between
 * builds, so collection_dialog changes it as it goes.
 */
#include <fmt/format.h>

#include <string>
#include <utility>

#include "tovarn/base/overloaded.hpp"
#include "tovarn/pass/login_list.hpp"
#include "tovarn/ui/kit/dialog_blocks.hpp"

namespace tovarn::pass {

namespace {

// What a kind of collection dialog says and asks.
struct DialogTexts {
  std::string title;
  std::string text;  // empty: no line under the title
  // These views own nothing. They point at literals or, for a rename, at the name inside the
  // dialog's kind, so a DialogTexts must not outlive that kind.
  std::string_view confirm;
  std::string_view placeholder;
  std::string_view first;  // the name field's text when it opens
};

constexpr std::string_view kNamePlaceholder = "Servers, Social media, ...";

DialogTexts texts_of(const CollectionDialogKind& kind, const std::string& server) {
  return std::visit(
      base::Overloaded{
          [&](const collection_dialog_kind::Create& c) {
            if (c.shared)
              return DialogTexts{
                  "New shared collection",
                  fmt::format("Every account on {} sees it and what is in it.", server),
                  "Create",
                  kNamePlaceholder,
                  {}};
            return DialogTexts{"New collection",
                               "Only you see it, on all your devices.",
                               "Create",
                               kNamePlaceholder,
                               {}};
          },
          [&](const collection_dialog_kind::Rename& r) {
            return DialogTexts{"Rename collection", {}, "Rename", kNamePlaceholder, r.name.view()};
          },
          [&](const collection_dialog_kind::Delete& d) {
            // With 3 logins in a collection called Work and no server name, the text reads: It and
            // its 3 logins are deleted for everyone on the server. Type its name, Work, to delete
            // it. The field opens empty, so the name has to be typed.
            return DialogTexts{
                fmt::format("Delete “{}”?", d.name.view()),
                fmt::format("It and its {} are deleted for everyone on {}. Type its name, {}, to "
                            "delete it.",
                            count_noun(d.logins, "login"), server, d.name.view()),
                "Delete",
                "The collection's name",
                {}};
          },
      },
      kind);
}

}  // namespace

ui::WidgetId collection_dialog(ui::Builder& b, ui::WidgetId parent,
                               ui::ActionMap<PassAction>& actions, CollectionDialog& dialog,
                               std::string_view server) {
  // The server name is a temporary that ends with this statement. That is fine because texts_of
  // formats it into strings the result owns.
  const DialogTexts t = texts_of(dialog.kind, server_name_or_default(server));
  const ui::WidgetId card = ui::dialog_heading(b, parent, t.title, 460);
  if (!t.text.empty()) ui::hint_text(b, card, t.text);

  // The action carries neither the kind nor the typed name, and the submit handler below ignores
  // the text it is given.
  const PassAction confirm = PassAction::List{ListAction::ConfirmCollection{}};
  ui::FieldOptions field{.placeholder = t.placeholder, .focus = dialog.focus};
  // The first text only on the first build: later builds keep what the user typed.
  if (!dialog.name_field) field.text = t.first;
  b.key("collection-name");
  const ui::WidgetId name = b.text_field(card, field);
  actions.bind(name,
               ui::Binding<PassAction>::submit(
                   [confirm](std::string_view) -> std::optional<PassAction> { return confirm; }));
  // A remembered id marks the field as built, which keeps the first text out of later builds.
  // Focus is asked for once, so a rebuild does not pull it back from another widget.
  dialog.name_field = name;
  dialog.focus = false;

  if (dialog.error) b.text(card, *dialog.error, ui::TextStyle{}.role(ui::Role::Error).wrapped());

  const ui::WidgetId buttons = ui::spacer(b, card);
  const ui::WidgetId cancel = b.button(buttons, "Cancel");
  actions.bind(cancel, ui::Binding<PassAction>::click(PassAction::Modal{ModalAction::Close{}}));
  const ui::WidgetId ok = ui::dialog_button(b, buttons, t.confirm, false);
  actions.bind(ok, ui::Binding<PassAction>::click(confirm));
  return card;
}

}  // namespace tovarn::pass
