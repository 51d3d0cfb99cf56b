/*
 * Covers what surrounds a start of the hub: turning the command line into a start mode and
 * folders, describing its windows, and finding out whether the notes program runs. parse_arguments
 * yields help, the parsed arguments or an error text, and the start mode it settles on decides
 * which window opens. Two small ui apps stand beside this: one prints that the start was not taken
 * and ends its loop, the other shows a dialog until Close is clicked.
 */
#include "tovarn/hub/start.hpp"

#include <cstdio>
#include <string>
#include <utility>

#include "tovarn/ui/style.hpp"

namespace tovarn::hub {

namespace fs = std::filesystem;

base::Result<std::variant<ShowHelp, StartArgs>, std::string> parse_arguments(
    std::span<const std::string> arguments) {
  StartArgs out;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    if (arg == "-h" || arg == "--help") return ShowHelp{};
    if (arg == "--config" || arg == "--data") {
      // A folder flag in last place has no value; this check also keeps the ++i that takes the
      // value inside the span.
      if (i + 1 == arguments.size()) return std::unexpected(arg + " needs a directory");
      (arg == "--config" ? out.config : out.data) = fs::path(arguments[++i]);
    } else if (arg != "--background" && arg != "--pass") {
      return std::unexpected("unexpected argument " + arg + "\n\n" + std::string(kUsage));
    }
  }
  // Looked at over every argument, folder values included.
  auto any = [&](std::string_view flag) {
    for (const std::string& a : arguments)
      if (a == flag) return true;
    return false;
  };
  // Background is tested first, so it wins over --pass whichever of the two comes first.
  out.mode = any("--background") ? StartMode::Background
             : any("--pass")     ? StartMode::Pass
                                 : StartMode::Home;
  return out;
}

ui::WindowOptions hub_window_options(ui::RgbaImage icon) {
  return {.title = "tovarn hub",
          .app_id = std::string(kAppId),
          .width = 1024,
          .height = 768,
          .icon = std::move(icon)};
}

ui::WindowOptions migration_dialog_options(ui::RgbaImage icon) {
  ui::WindowOptions options = hub_window_options(std::move(icon));
  options.width = 480;
  options.height = 220;
  return options;
}

bool is_notes_program(std::string_view exe_name) {
  constexpr std::string_view kName = "tovarn-notes";
  if (!exe_name.starts_with(kName)) return false;
  // The length is compared first, so the index is only used when a further character exists.
  // "tovarn-notes" and "tovarn-notes (deleted)" match, "tovarn-notes-old" does not.
  return exe_name.size() == kName.size() || exe_name[kName.size()] == ' ';
}

base::Result<bool, std::error_code> notes_program_running(const fs::path& proc) {
  std::error_code ec;
  fs::directory_iterator it(proc, ec);
  if (ec) return std::unexpected(ec);
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(ec);
    // Has its own error code because a failed link is normal here: not every entry of the folder
    // is a process, and the exe of another user's process may not be readable. Such entries are
    // skipped without ending the scan.
    std::error_code link_ec;
    const fs::path target = fs::read_symlink(it->path() / "exe", link_ec);
    if (link_ec) continue;
    // The kernel's " (deleted)" note makes the target's last component end in a space and more,
    // so the name is taken from the text after the last slash, not as a path.
    const std::string& text = target.native();
    const auto slash = text.rfind('/');
    const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    if (is_notes_program(name)) return true;
  }
  // A failed increment turns the iterator into the end iterator, so the loop simply stops; without
  // this check a broken scan would read as "not running".
  if (ec) return std::unexpected(ec);
  return false;
}

fs::path notes_program_path(const fs::path& self) {
  return self.parent_path() / "tovarn-notes";
}

void HandOverApp::started(ui::Context& ctx) {
  // The length is passed along because a string_view need not end in a null character.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(kNotTaken.size()), kNotTaken.data());
  not_taken = true;
  ctx.end();
}

void MigrationDialogApp::start(ui::Context& ctx) {
  ctx.open_window(options_);
}

void MigrationDialogApp::view(ui::WindowContext&, ui::Builder& b) {
  const ui::WidgetId column =
      b.column(b.root(), ui::Style{}.pad(24).spacing(14).fill_width().fill_height());
  b.text(column, kHeading, ui::TextStyle{}.sized(17).bold());
  b.text(column, kExplanation, ui::TextStyle{}.wrapped());
  close_button = b.button(column, "Close", {.look = ui::ButtonLook::Primary},
                          ui::Style{}.align_self(ui::Align::End));
}

void MigrationDialogApp::update(ui::WindowContext& w, std::span<const ui::Event> events) {
  for (const ui::Event& e : events)
    if (close_button && e.kind == ui::EventKind::Click && e.widget == *close_button) w.loop.end();
}

}  // namespace tovarn::hub
