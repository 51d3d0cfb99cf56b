/*
 * Supplies the confirmation dialogs for deletions, the context menu of a collection and the small
 * wording helpers they share. The menu builder joins labels, ids and inline SVG icons into entries
 * and opens the menu at the given point. The confirmation builders pair a message dialog with the
 * operation it stands for, so the two travel together. Counts, lists and the server's name are put
 * into words in one place, which keeps the texts alike.
 */
#include "tovarn/pass/collection_dialogs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace tovarn::pass {

namespace {

// The shapes go into the SVG frame as they are, without escaping, so they must be well-formed SVG
// elements. They are an argument and not part of the format string, so braces in them would do no
// harm.
ui::Icon outline(std::string_view shapes) {
  return ui::Icon::svg(fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" )"
      R"(fill="none" stroke="black" stroke-width="2" stroke-linecap="round" )"
      R"(stroke-linejoin="round">{}</svg>)",
      shapes));
}

const ui::Icon& pencil_icon() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const ui::Icon icon =
      outline(R"(<path d="M4 20h4L19 9l-4-4L4 16z"/><path d="M13 7l4 4"/>)");
  return icon;
}

const ui::Icon& people_icon() {
  static const ui::Icon icon = outline(
      R"(<circle cx="9" cy="8" r="3.5"/><path d="M2.5 20a6.5 6.5 0 0 1 13 0"/>)"
      R"(<path d="M16 4.7a3.5 3.5 0 0 1 0 6.6"/><path d="M18.5 14.5a6.5 6.5 0 0 1 3 5.5"/>)");
  return icon;
}

const ui::Icon& trash_icon() {
  static const ui::Icon icon =
      outline(R"(<path d="M4 7h16"/><path d="M10 7V4h4v3"/><path d="M6 7l1 13h10l1-13"/>)"
              R"(<path d="M10 11v6"/><path d="M14 11v6"/>)");
  return icon;
}

ui::MenuEntry entry(std::uint32_t id, std::string label, const ui::Icon* icon) {
  auto e = ui::MenuEntry::item(id, std::move(label));
  // The entry gets its own copy of the icon; null leaves the entry without one.
  if (icon != nullptr) e.icon = *icon;
  return e;
}

}  // namespace

ConfirmDialog confirm_dialog(std::string title, std::string text, std::string confirm_label,
                             ConfirmOp op) {
  return ConfirmDialog{
      .dialog = ui::MessageDialog(std::move(title), std::move(text),
                                  {"Cancel", std::move(confirm_label)}, 0),
      .op = std::move(op),
  };
}

// For 3 logins of which 1 is shared, the title is "Delete 3 logins?" and the text ends with "1 of
// them is shared: it is deleted for everyone on the server." when the server has no name. With
// none shared, that sentence is left out.
ConfirmDialog confirm_delete_logins(std::vector<proto::ItemId> logins, std::size_t shared,
                                    std::string_view server) {
  std::string title = fmt::format("Delete {}?", count_noun(logins.size(), "login"));
  std::string text = "They are deleted on all your devices.";
  if (shared > 0) {
    bool one = shared == 1;
    text += fmt::format(" {} of them {} shared: {} for everyone on {}.", shared, one ? "is" : "are",
                        one ? "it is deleted" : "they are deleted", server_name_or_default(server));
  }
  return confirm_dialog(std::move(title), std::move(text), "Delete",
                        confirm_op::DeleteLogins{std::move(logins)});
}

CollectionMenu collection_menu(const vault::CollectionEntry& collection, bool has_shared_keyring,
                               std::string_view server, float x, float y) {
  std::vector<ui::MenuEntry> entries;
  entries.push_back(entry(kCollectionRename, "Rename...", &pencil_icon()));
  // Both directions use the same id, so whoever handles the choice must look at the collection to
  // know which one was meant. A private collection without a shared keyring gets neither entry.
  if (collection.shared) {
    entries.push_back(entry(kCollectionShareOrPrivate, "Make private...", nullptr));
  } else if (has_shared_keyring) {
    entries.push_back(
        entry(kCollectionShareOrPrivate,
              fmt::format("Share with everyone on {}...", server_name_or_default(server)),
              &people_icon()));
  }
  entries.push_back(ui::MenuEntry::separator());
  entries.push_back(entry(kCollectionDelete, "Delete...", &trash_icon()));

  CollectionMenu menu{.collection = collection.id, .menu = {}};
  menu.menu.open(std::move(entries), ui::MenuAnchor::point(x, y));
  return menu;
}

// Adds a plain "s" for every count but 1, so 0 gives "0 logins". Nouns with another plural do not
// fit.
std::string count_noun(std::uint64_t count, std::string_view noun) {
  if (count == 1) return fmt::format("1 {}", noun);
  return fmt::format("{} {}s", count, noun);
}

// Joins the first count texts: a, b, c, d with a count of 3 gives "a, b and c". The rest are
// dropped without a sign, and a count beyond the end is cut to the size.
std::string join_and(std::span<const std::string> texts, std::size_t count) {
  count = std::min(count, texts.size());
  if (count == 0) return {};
  if (count == 1) return texts[0];
  std::string head = texts[0];
  // Stops one short of the last text, which the return joins with "and".
  for (std::size_t i = 1; i + 1 < count; ++i) head += ", " + texts[i];
  return fmt::format("{} and {}", head, texts[count - 1]);
}

std::string server_name_or_default(std::string_view name) {
  return name.empty() ? std::string("the server") : std::string(name);
}

}  // namespace tovarn::pass
