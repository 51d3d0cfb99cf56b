/*
 * Joins several copies into one growing clip. start_collecting opens an empty session in
 * ClipHistory::collecting, collect_copy appends a text and rewrites the session's clip in each
 * recording store, and stop_collecting puts the joined text on the clipboard and updates the
 * stored clips a last time. The session's locations tie a vault id to the clip written there, so
 * later copies rewrite that clip instead of adding another. end_collect_if_stopped drops a session
 * that can no longer go on.
 */
#include "tovarn/hub/clip_history.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "tovarn/base/check.hpp"
#include "tovarn/base/error.hpp"
#include "tovarn/clips/store.hpp"

namespace tovarn::hub::history {
namespace {

namespace tc = tovarn::clips;

void label_count(ClipHost& host, std::uint64_t count) {
  host.set_tray_label(TrayItem::Collect, fmt::format("Stop collecting ({})", count));
}

}  // namespace

base::Result<void, std::string> start_collecting(ClipHistory& history, ClipHost& host,
                                                 ui::Context& ctx) {
  if (!host.settings().clips)
    return std::unexpected("tovarn clips is off: turn it on in tovarn hub, This device.");
  if (is_paused(history, ctx.now()))
    return std::unexpected("Recording is paused: resume clips first.");
  auto unlocked = unlocked_clip_stores(history, host);
  // Read before the vector is moved away below; it picks between the two refusals at the end:
  // vaults open but none recording, or none open.
  const bool any_unlocked = !unlocked.empty();
  if (!recording_stores(history, host, std::move(unlocked)).empty()) {
    // Starting during a session begins afresh: the text, count and locations gathered so far are
    // dropped, while clips already stored stay as they are.
    history.collecting.emplace();
    label_count(host, 0);
    return {};
  }
  if (any_unlocked)
    return std::unexpected(
        "No unlocked server records clips: turn on \"Record clips here\" on its page in tovarn "
        "hub.");
  return std::unexpected("Unlock the vault first: it seals the clips.");
}

base::Result<bool, std::string> collect_copy(ClipHistory& history, ClipHost& host,
                                             std::string_view text) {
  base::expects(history.collecting.has_value(), "collecting a copy outside collect mode");
  Collecting& collecting = *history.collecting;
  // The line break goes between copies, not after them, and a copy's own trailing ones are cut:
  // "a\r\n" and then "b\n" give "a\nb" with a count of 2.
  if (!collecting.text.empty()) collecting.text.push_back('\n');
  while (text.ends_with('\n') || text.ends_with('\r')) text.remove_suffix(1);
  collecting.text.append(text);
  // Text and count are updated before any store is tried, so a copy that fails to store stays in
  // the session and is written along with the next one.
  ++collecting.count;

  const auto copied_at = static_cast<std::uint64_t>(proto::unix_time_ms());
  const tc::ClipContent content = tc::content::Text{collecting.text};
  // The stores are looked up anew for each copy: a vault unlocked midway gets a clip with the
  // whole text so far.
  for (const auto& entry : recording_stores(history, host, unlocked_clip_stores(history, host))) {
    ClipStore& store = history.stores[entry.index];
    auto opened = store.open();
    if (!opened) return std::unexpected(std::move(opened.error()));
    const std::string device = device_name(history, host, entry.index);
    auto at =
        std::ranges::find(collecting.locations, store.vault_id, &Collecting::Location::vault_id);
    // Starting out as Gone sends a store without a clip yet down the same path as one whose clip
    // was deleted: both reach the add below. Any other rewrite error skips the add and is
    // returned.
    tc::Result<proto::ItemId> id = std::unexpected(tc::ClipsError::Gone{});
    if (at != collecting.locations.end()) {
      auto rewritten =
          tc::update_collected(**opened, entry.keyring, at->id, content, device, copied_at);
      if (rewritten)
        id = at->id;
      else if (!rewritten.error().is<tc::ClipsError::Gone>())
        id = std::unexpected(std::move(rewritten.error()));
    }
    // A clip deleted meanwhile, here or on another device, starts anew.
    if (!id && id.error().is<tc::ClipsError::Gone>())
      id = tc::add(**opened, entry.keyring, content, device, copied_at);
    if (!id)
      return std::unexpected(
          fmt::format("Could not keep the copy: {}", base::error_chain(id.error())));
    store.nudge_sync();
    // Overwriting the id in place keeps one location per vault, also when the clip was started
    // anew.
    if (at != collecting.locations.end())
      at->id = *id;
    else
      collecting.locations.push_back({store.vault_id, *id});
  }
  label_count(host, collecting.count);
  return true;
}

base::Result<std::uint64_t, std::string> stop_collecting(ClipHistory& history, ClipHost& host) {
  if (!history.collecting) return 0;
  // Collect mode is off from here on, whatever fails below; the text wipes itself on return.
  const Collecting collecting = std::move(*history.collecting);
  history.collecting.reset();
  host.set_tray_label(TrayItem::Collect, kCollectLabel);
  if (collecting.count == 0) return 0;

  if (const auto* why = std::get_if<std::string>(&history.clipboard))
    return std::unexpected(fmt::format("The clipboard cannot be written: {}", *why));
  auto* board = std::get<ui::desktop::Clipboard*>(history.clipboard);
  // Written before the stores, so a store that fails below still leaves the collected text on the
  // clipboard.
  if (auto wrote = board->write_text(collecting.text.view()); !wrote)
    return std::unexpected(
        fmt::format("Could not copy what was collected: {}", base::error_chain(wrote.error())));

  const auto copied_at = static_cast<std::uint64_t>(proto::unix_time_ms());
  const tc::ClipContent content = tc::content::Text{collecting.text};
  for (const auto& location : collecting.locations) {
    auto at = std::ranges::find(history.stores, location.vault_id, &ClipStore::vault_id);
    if (at == history.stores.end()) continue;
    auto keys = host.vault_keys(location.vault_id);
    // A vault locked since then is skipped; its clip keeps the text last written to it.
    if (!keys) continue;
    auto opened = at->open();
    if (!opened) return std::unexpected(std::move(opened.error()));
    const auto index = static_cast<std::size_t>(at - history.stores.begin());
    auto rewritten = tc::update_collected(**opened, *keys, location.id, content,
                                          device_name(history, host, index), copied_at);
    // A clip deleted meanwhile is not brought back here, unlike in collect_copy, and does not
    // count as a failure.
    if (!rewritten && !rewritten.error().is<tc::ClipsError::Gone>())
      return std::unexpected(fmt::format("Could not keep what was collected: {}",
                                         base::error_chain(rewritten.error())));
    at->nudge_sync();
  }
  return collecting.count;
}

// Ends the session without writing the clipboard, unlike stop_collecting; stored clips keep what
// collect_copy last wrote. The result is true just when a session ended.
bool end_collect_if_stopped(ClipHistory& history, ClipHost& host, ui::Context& ctx) {
  if (!history.collecting) return false;
  if (host.settings().clips && !is_paused(history, ctx.now()) &&
      !recording_stores(history, host, unlocked_clip_stores(history, host)).empty())
    return false;
  history.collecting.reset();
  host.set_tray_label(TrayItem::Collect, kCollectLabel);
  return true;
}

}  // namespace tovarn::hub::history
