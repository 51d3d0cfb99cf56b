/*
 * Builds the window's vault tabs: vaults are gathered as pointers, active one first, then each
 * becomes a tab with a label that tells its lock state or its waiting save offers.
 */
#include "tovarn/pass/rows.hpp"

#include <fmt/format.h>

#include "tovarn/pass/servers.hpp"
#include "tovarn/pass/unlocked.hpp"

namespace tovarn::pass {

namespace servers {
// The pointers refer into the arguments, so they hold only while active and others stay in place.
std::vector<const ServerVault*> collect_vault_refs(const ServerVault& active,
                                                   const std::vector<ServerVault>& others) {
  std::vector<const ServerVault*> refs{&active};
  for (const ServerVault& v : others) refs.push_back(&v);
  return refs;
}
}  // namespace servers

namespace app {
std::vector<VaultTab> collect_status_texts(const std::vector<const ServerVault*>& vaults) {
  std::vector<VaultTab> tabs;
  for (const ServerVault* v : vaults) {
    VaultTab tab{v->index, v->label};
    if (const UnlockedView* view = v->view()) {
      const std::size_t offers = view->save_offers.size();
      // No offers add nothing to the label; three give ", 3 logins to save".
      if (offers == 1) tab.label += ", 1 login to save";
      if (offers > 1) tab.label += fmt::format(", {} logins to save", offers);
    } else {
      tab.label += " (locked)";
    }
    tabs.push_back(std::move(tab));
  }
  return tabs;
}
}  // namespace app

}  // namespace tovarn::pass
