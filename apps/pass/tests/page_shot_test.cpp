// The unlocked page drawn with real widgets offscreen and saved as PNGs in the working folder,
// for a person to look at: a save offer over three selected logins, an opened login with
// passkeys and tags, and the editor of that login.

#include <gtest/gtest.h>

#include <string>

#include "page_shot.hpp"
#include "tovarn/pass/changes.hpp"
#include "tovarn/pass/editor_fields.hpp"

namespace tovarn::pass {
namespace {

using shots::id_of;
using shots::PageShot;

TEST_F(PageShot, SaveOfferOverASelection) {
  UnlockedView& view = *app->active.view();
  SaveOffer offer;
  offer.site = "shop.example.com";
  offer.website = "https://shop.example.com";
  offer.username = "ann";
  view.save_offers.push_back(offer);
  view.save_offers.push_back(offer);
  view.selection = {id_of(1), id_of(2), id_of(4)};
  shoot("page_offer_selection.png");
}

TEST_F(PageShot, OpenedLoginWithPasskeysAndTags) {
  UnlockedView& view = *app->active.view();
  vault::Login& mail = view.logins.front().login;
  mail.tags = {base::SecretString("work"), base::SecretString("email")};
  mail.notes = base::SecretString("Recovery codes are in the safe.");
  for (const char* name : {"ann@example.com", "ann (phone)"}) {
    vault::Passkey key;
    key.credential_id = {1, 2, 3};
    key.rp_id = "mail.example.com";
    key.user_name = base::SecretString(name);
    key.created = 1'700'000'000'000;
    mail.passkeys.push_back(std::move(key));
  }
  view.opened = id_of(1);
  shoot("page_opened_login.png");
}

TEST_F(PageShot, EditorOfALoginWithTags) {
  UnlockedView& view = *app->active.view();
  vault::LoginEntry& entry = view.logins.front();
  entry.login.tags = {base::SecretString("work"), base::SecretString("email")};
  entry.login.notes = base::SecretString("Recovery codes are in the safe.");
  entry.login.totp = base::SecretString("JBSWY3DPEHPK3PXP");
  entry.login.websites.push_back(base::SecretString("https://webmail.example.com"));
  vault::LoginIcon icon;
  icon.letter = base::SecretString("M");
  icon.colour = 5;
  entry.login.icon = icon;
  view.opened = entry.id;
  view.editor_count = 1;
  view.editor =
      LoginEditor::open(editor_fields_view(entry.id, entry.login, 1, open::tag_suggestions(view),
                                           vault_kind_choice(view), Place{}),
                        entry);
  shoot("page_editor.png");
}

}  // namespace
}  // namespace tovarn::pass
