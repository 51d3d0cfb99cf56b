#pragma once
// Quick access: the small window a global shortcut opens over whatever the user is doing, to
// find a login of any unlocked vault by typing and copy its password, user name or one-time code
// with one key. Its state, what it shows, and the matching and ranking of its rows.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tovarn/base/one_of.hpp"
#include "tovarn/base/secret.hpp"
#include "tovarn/pass/copy.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/ui/actions.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/id.hpp"
#include "tovarn/ui/kit/password_field.hpp"
#include "tovarn/vault/items.hpp"

namespace tovarn::pass {

struct PassApp;

// Lower is better.
enum class QuickRank : std::uint8_t {
  TitleStart = 0,     // the query is empty, or the lower-cased title starts with it
  TitleContains = 1,  // the lower-cased title contains it
  Website = 2,        // a lower-cased website contains it
  Other = 3,          // matched by the user name or a tag
};

namespace quick_status {
struct Unlocked {
  friend bool operator==(const Unlocked&, const Unlocked&) = default;
};
struct Locked {
  std::optional<std::string> notice;  // the active vault's lock-form notice
  bool busy = false;
  friend bool operator==(const Locked&, const Locked&) = default;
};
struct NoVault {
  friend bool operator==(const NoVault&, const NoVault&) = default;
};
}  // namespace quick_status

// What the window shows: any vault unlocked, else the active vault's state.
struct QuickStatus
    : base::OneOf<quick_status::Unlocked, quick_status::Locked, quick_status::NoVault> {
  using Unlocked = quick_status::Unlocked;
  using Locked = quick_status::Locked;
  using NoVault = quick_status::NoVault;
  using OneOf::OneOf;
};

// A row drawn in the last frame: its widget and the login it stands for.
struct QuickRowTarget {
  ui::WidgetId widget;
  std::uint64_t vault = 0;  // the server vault's index
  proto::ItemId login;
};

// The window's state, from the shortcut that opens it until a copy, Escape, the shortcut again
// or "Open tovarn pass" closes it.
struct QuickAccess {
  static constexpr float kPasswordWidth = 220;

  ui::WindowId window;
  ui::PasswordField password{"Master password"};
  std::string query;
  ui::WidgetId search{};
  std::size_t selected = 0;
  std::optional<std::string> message;
  std::vector<QuickRowTarget> rows;
  ui::WidgetId open_button{};
  std::optional<QuickStatus> status;  // as drawn last
  bool focus = true;
  bool close = false;
  bool open_main = false;
  bool ctrl_t_registered = false;
  std::shared_ptr<ui::ActionSet> window_keys;  // Ctrl+T, once registered
};

// A login as quick access lists it, before the rows are made.
struct QuickMatch {
  std::optional<std::string> vault_label;  // only while several vaults are unlocked
  std::uint64_t vault = 0;
  QuickRank rank = QuickRank::Other;
  const vault::LoginEntry* login = nullptr;  // in that vault's unlocked view
};

// The two lines of a row.
struct QuickRow {
  base::SecretString title;  // "Untitled" for an empty one
  std::uint64_t vault = 0;
  proto::ItemId login;
  base::SecretString label;
  friend bool operator==(const QuickRow&, const QuickRow&) = default;
};

class UnlockedView;

// An unlocked vault as quick access searches it.
struct QuickSource {
  std::uint64_t vault = 0;
  std::string_view label;
  const UnlockedView* view = nullptr;
};

namespace quick {

// The logins of the vaults (in the order given, each in its view's order) that match the query,
// ranked and sorted stably by rank, then lower-cased title. The vaults' labels are named only
// when there is more than one vault. The matches point into the views.
[[nodiscard]] std::vector<QuickMatch> matches(std::span<const QuickSource> vaults,
                                              std::string_view query);

// The state of a window just opened: an empty search, no message, row 0 selected, the search
// field to take the focus.
[[nodiscard]] QuickAccess unlock_field(ui::WindowId window);

// The rank of a login for a query already trimmed and lower-cased.
[[nodiscard]] QuickRank match_rank(const vault::Login& login, std::string_view query);

// The second line of a login's row: "user name · host", either alone, or empty. The host is the
// first website's, when it has a scheme and parses.
[[nodiscard]] base::SecretString row_label(const vault::Login& login);

// Whether match a goes before match b: the lower rank, then the lower-cased titles byte by byte.
[[nodiscard]] bool match_order(QuickRank rank_a, std::string_view title_a, QuickRank rank_b,
                               std::string_view title_b);

// One row per match, in order.
[[nodiscard]] std::vector<QuickRow> collect_rows(const std::vector<QuickMatch>& matches);

inline constexpr std::size_t kShownRows = 5;
inline constexpr std::uint32_t kCodeKey = 1;  // the window's Ctrl+T

// The window's widgets for one frame: `rows` are the matches' rows (none while no vault is
// unlocked). Keeps the status and the rows drawn, takes the focus request.
void draw(QuickAccess& state, const QuickStatus& status, const std::vector<QuickRow>& rows,
          ui::Builder& b);

// A field's name in the window's messages: "username", "password", "2FA key".
[[nodiscard]] std::string_view copy_kind_name(CopyField kind);

namespace step {
struct Unlock {};
struct CopyRow {  // a clicked row
  std::uint64_t vault = 0;
  proto::ItemId login;
};
struct CopySelected {
  CopyField kind = CopyField::Password;
};
struct OpenMain {};
struct Move {
  int by = 0;
};
struct Close {};
struct Search {
  std::string query;
};
}  // namespace step
using Step = std::variant<step::Unlock, step::CopyRow, step::CopySelected, step::OpenMain,
                          step::Move, step::Close, step::Search>;

// The frame's events as steps, in their order.
[[nodiscard]] std::vector<Step> steps(QuickAccess& state, const ui::WindowState& window,
                                      std::span<const ui::Event> events);

// ---- the window over the vault window's state

// The quick-access shortcut (id 1; the hub's own are not for us): opens the window, or closes it
// when it is open.
void show(PassApp& app, ui::Context& ctx, std::uint32_t shortcut);
// Registering the shortcut failed; the settings page shows why.
void shortcut_failed(PassApp& app, std::string_view error);
[[nodiscard]] QuickStatus status(const PassApp& app);
[[nodiscard]] std::vector<QuickMatch> matches(const PassApp& app, std::string_view query);
// The window's frame.
void view(PassApp& app, ui::Builder& b);
// The window's input; true when it must be drawn again.
[[nodiscard]] bool keys(PassApp& app, ui::Context& ctx, ui::WindowState& window,
                        std::span<const ui::Event> events);

}  // namespace quick

// Whether a login matches a search text as typed: the trimmed, lower-cased text in its title,
// user name, a website or a tag; "#tag" for a tag exactly; an empty text matches every login.
[[nodiscard]] bool login_matches(const vault::Login& login, std::string_view query);
// The same for a query trimmed and lower-cased already: for matching many logins against one.
[[nodiscard]] bool login_matches_lowered(const vault::Login& login, std::string_view query);

}  // namespace tovarn::pass
