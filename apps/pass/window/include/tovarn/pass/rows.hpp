#pragma once
// The short lists the main window computes afresh from the server vaults on every build: the
// references to every vault, and the tab texts of the main window.

#include <cstdint>
#include <string>
#include <vector>

namespace tovarn::pass {

struct ServerVault;

// One tab of the main window: "Home", "Home (locked)", "Home, 2 logins to save".
struct VaultTab {
  std::uint64_t index = 0;
  std::string label;
  friend bool operator==(const VaultTab&, const VaultTab&) = default;
};

namespace servers {
// The active vault first, then the others in list order.
[[nodiscard]] std::vector<const ServerVault*> collect_vault_refs(
    const ServerVault& active, const std::vector<ServerVault>& others);
}  // namespace servers

namespace app {
// One tab per vault, in the order given.
[[nodiscard]] std::vector<VaultTab> collect_status_texts(
    const std::vector<const ServerVault*>& vaults);
}  // namespace app

}  // namespace tovarn::pass
