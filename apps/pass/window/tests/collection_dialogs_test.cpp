// The shared texts for counts and names, the confirmations the list asks for and a collection's
// context menu.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tovarn/pass/collection_dialogs.hpp"

namespace tovarn::pass {
namespace {

// A recognisable id: n in the first byte and zeros after it, so different n give different ids.
proto::ItemId id(std::uint8_t n) {
  proto::ItemId i{};
  i.bytes[0] = n;
  return i;
}

TEST(CollectionTexts, CountNoun) {
  struct Case {
    std::uint64_t count;
    std::string want;
  };
  // Only 1 takes the singular, and 0 counts as plural. Large numbers are written without a
  // thousands separator.
  for (const auto& c :
       std::vector<Case>{{0, "0 logins"}, {1, "1 login"}, {2, "2 logins"}, {1000, "1000 logins"}}) {
    EXPECT_EQ(count_noun(c.count, "login"), c.want) << c.count;
  }
}

TEST(CollectionTexts, JoinAnd) {
  const std::vector<std::string> names = {"Ann", "Bo", "Cy", "Di"};
  struct Case {
    std::size_t count;
    std::string want;
  };
  // The count limits how many names are used, from the front: 3 of the four gives "Ann, Bo and
  // Cy". A count past the end, such as 9, uses them all.
  for (const auto& c : std::vector<Case>{{0, ""},
                                         {1, "Ann"},
                                         {2, "Ann and Bo"},
                                         {3, "Ann, Bo and Cy"},
                                         {4, "Ann, Bo, Cy and Di"},
                                         {9, "Ann, Bo, Cy and Di"}}) {
    EXPECT_EQ(join_and(names, c.count), c.want) << c.count;
  }
  // A count larger than an empty list must not reach for names that are not there.
  EXPECT_EQ(join_and({}, 2), "");
}

TEST(CollectionTexts, DeleteLoginsConfirmation) {
  struct Case {
    std::size_t selected;
    std::size_t shared;
    std::string server;
    std::string title;
    std::string text;
  };
  // The second sentence depends on the shared count: absent at 0, "is shared: it is" at 1, "are
  // shared: they are" at 2. An empty server name reads as "the server".
  const std::vector<Case> cases = {
      {3, 2, "", "Delete 3 logins?",
       "They are deleted on all your devices. 2 of them are shared: they are deleted for "
       "everyone on the server."},
      {1, 1, "Home", "Delete 1 login?",
       "They are deleted on all your devices. 1 of them is shared: it is deleted for everyone "
       "on Home."},
      {2, 0, "Home", "Delete 2 logins?", "They are deleted on all your devices."},
  };
  for (const auto& c : cases) {
    std::vector<proto::ItemId> ids;
    for (std::size_t i = 0; i < c.selected; ++i) ids.push_back(id(static_cast<std::uint8_t>(i)));
    auto d = confirm_delete_logins(ids, c.shared, c.server);
    EXPECT_EQ(d.dialog.title(), c.title);
    EXPECT_EQ(d.dialog.text(), c.text);
    EXPECT_EQ(d.dialog.buttons(), (std::vector<std::string>{"Cancel", "Delete"}));
    // The operation must hold exactly the selected ids in their order, since it is what gets
    // carried out on "Delete".
    EXPECT_EQ(d.op, ConfirmOp(confirm_op::DeleteLogins{ids}));
  }
}

TEST(CollectionTexts, ConfirmDialogCarriesItsOperation) {
  auto d = confirm_dialog("Make “Work” private?", "It and its 1 login move.", "Make private",
                          confirm_op::MoveCollection{id(7)});
  // The label passed in becomes the second button; "Cancel" comes first.
  EXPECT_EQ(d.dialog.buttons(), (std::vector<std::string>{"Cancel", "Make private"}));
  EXPECT_EQ(d.op, ConfirmOp(confirm_op::MoveCollection{id(7)}));
}

TEST(CollectionMenuEntries, ByPlaceAndSharedKeyring) {
  struct Case {
    bool shared;
    bool has_keyring;
    std::string server;
    std::vector<std::string> labels;  // "-" for the separator
  };
  // The keyring only decides about sharing. A private collection without it loses that entry,
  // while a shared one keeps "Make private..." either way.
  const std::vector<Case> cases = {
      {true, true, "Home", {"Rename...", "Make private...", "-", "Delete..."}},
      {true, false, "Home", {"Rename...", "Make private...", "-", "Delete..."}},
      {false, true, "Home", {"Rename...", "Share with everyone on Home...", "-", "Delete..."}},
      {false, true, "", {"Rename...", "Share with everyone on the server...", "-", "Delete..."}},
      {false, false, "Home", {"Rename...", "-", "Delete..."}},
  };
  for (const auto& c : cases) {
    vault::CollectionEntry col;
    col.id = id(4);
    col.name = base::SecretString("Work");
    col.shared = c.shared;
    auto m = collection_menu(col, c.has_keyring, c.server, 10.5F, 20);
    // The menu remembers which collection it was opened for, so a choice can be applied to that
    // one.
    EXPECT_EQ(m.collection, id(4));
    EXPECT_TRUE(m.menu.is_open());
    std::vector<std::string> labels;
    for (const auto& e : m.menu.entries()) {
      // Separators stand in the list as "-", so their place is checked too, but their id is not.
      if (e.type == ui::MenuEntry::Type::Separator) {
        labels.push_back("-");
        continue;
      }
      labels.push_back(e.label);
      // "Make private..." and both forms of "Share with everyone" carry one id. The label alone
      // does not tell the handler which way to go; the collection's state does.
      std::uint32_t want = e.label == "Rename..."   ? kCollectionRename
                           : e.label == "Delete..." ? kCollectionDelete
                                                    : kCollectionShareOrPrivate;
      EXPECT_EQ(e.id, want) << e.label;
    }
    EXPECT_EQ(labels, c.labels) << c.shared << c.has_keyring;
  }
}

}  // namespace
}  // namespace tovarn::pass
