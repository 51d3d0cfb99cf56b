/*
 * Takes a clipboard change from the desktop's report to a kept clip, and does the timed upkeep.
 * clipboard_changed filters the change, read_copy fetches its text, HTML and picture,
 * clip_from_clipboard picks the one form to keep, and take_copy passes it to collect mode or to
 * keep_copy, which holds secret-looking text in memory and writes the rest to the recording
 * stores. tick expires secrets and old clips, drains the sync workers' statuses and ends a pause.
 * The state they share is ClipHistory, and the handlers' bool results say whether the list needs
 * redrawing.
 */
#include "tovarn/hub/clip_history.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <utility>

#include "tovarn/base/error.hpp"
#include "tovarn/base/overloaded.hpp"
#include "tovarn/clips/image.hpp"
#include "tovarn/clips/store.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::hub::history {
namespace {

namespace tc = tovarn::clips;
using ui::desktop::ClipboardError;

constexpr std::string_view kUnsupportedDesktop =
    "This desktop does not tell tovarn about copies, so they are not recorded: Ctrl+S in the "
    "clips window keeps what is on the clipboard.";

void not_recorded_because(ClipHistory& history, std::string_view why) {
  fmt::print(stderr, "tovarn-hub: copies are not recorded: {}\n", why);
  history.not_recorded = fmt::format(
      "Copies are not recorded: {}. Ctrl+S in the clips window keeps what is on the clipboard.",
      why);
}

// The clipboard's std::string moves into a buffer that wipes itself, and the original is wiped.
base::SecretString take_text(std::string& text) {
  base::SecretString out(text);
  // Overwrites the caller's string in place once its text is copied; its length stays the same.
  base::wipe(std::span<char>(text.data(), text.size()));
  return out;
}

// Worded to follow "a copy was not kept: " in the line clipboard_changed prints.
std::string offer_failure(const ClipboardError& e) {
  if (kind(e) == ClipboardError::Kind::TooLarge)
    return fmt::format("it is too large ({})", base::error_chain(e));
  return fmt::format("it could not be read: {}", base::error_chain(e));
}

// Text of white space alone counts as no text. The trim is for the test only: a text that passes
// is kept with its outer white space.
bool usable(const std::optional<base::SecretString>& text) {
  return text && !text::trim(text->view()).empty();
}

// The text of a text or rich copy; none for a picture.
const base::SecretString* copy_text(const tc::ClipContent& content) {
  if (const auto* t = std::get_if<tc::content::Text>(&content)) return &t->text;
  if (const auto* r = std::get_if<tc::content::Rich>(&content)) return &r->text;
  return nullptr;
}

// Works from left to right and does not look again at what it inserted. `from` must not be empty,
// as it would match at 0 forever. The reserved size is enough while `to` is no longer than `from`,
// which holds for the entities in html_to_text.
base::SecretString replace_all(const base::SecretString& in, std::string_view from,
                               std::string_view to) {
  base::SecretString out;
  out.reserve(in.size());
  std::string_view rest = in.view();
  for (auto at = rest.find(from); at != std::string_view::npos; at = rest.find(from)) {
    out.append(rest.substr(0, at));
    out.append(to);
    rest.remove_prefix(at + from.size());
  }
  out.append(rest);
  return out;
}

std::optional<ui::Instant> earliest_expiry(const SecretClips& secrets) {
  std::optional<ui::Instant> earliest;
  for (const auto& s : secrets.entries())
    if (!earliest || s.expires < *earliest) earliest = s.expires;
  return earliest;
}

// Asks for the vault's state rather than its keys, which would copy a keyring just to drop it.
bool any_unlocked(const ClipHistory& history, ClipHost& host) {
  return std::ranges::any_of(history.stores, [&](const ClipStore& s) {
    return host.vault_state(s.vault_id) == VaultState::Unlocked;
  });
}

}  // namespace

// ---- secret clips

void SecretClips::retain_unexpired(bool drop_all, ui::Instant now) {
  // An entry due exactly at `now` goes too: expire_secret_clips asks to be woken at that very
  // instant, and a strict comparison would leave the entry in place then.
  std::erase_if(entries_, [&](const SecretClip& s) { return drop_all || s.expires <= now; });
}

void SecretClips::remove_text(std::string_view text) {
  std::erase_if(entries_, [&](const SecretClip& s) { return s.text.view() == text; });
}

void SecretClips::remove_id(const proto::ItemId& id) {
  std::erase_if(entries_, [&](const SecretClip& s) { return s.id == id; });
}

// Does not look for an equal text; keep_copy calls remove_text first to hold one entry per text.
void SecretClips::push_front(SecretClip clip) {
  entries_.insert(entries_.begin(), std::move(clip));
}

// ---- the watch

void apply_recording_switch(ClipHistory& history, ClipHost& host, ui::Context& ctx) {
  const bool on = host.settings().clips;
  // recording_applied starts out false, so a first call with the setting off does nothing, and one
  // with it on starts the watch.
  if (on == history.recording_applied) return;
  // Noted before the watch is tried: a watch that fails is not tried again until the setting has
  // been switched off and on.
  history.recording_applied = on;
  history.not_recorded.reset();
  auto* const* board = std::get_if<ui::desktop::Clipboard*>(&history.clipboard);
  if (!on) {
    if (board && *board) (*board)->unwatch();
    (void)end_collect_if_stopped(history, host, ctx);
    return;
  }
  if (!board || !*board) {
    const auto* why = std::get_if<std::string>(&history.clipboard);
    not_recorded_because(history, why ? *why : std::string(kClipboardNotOpen));
    return;
  }
  if (auto watched = (*board)->watch({.text = true,
                                      .html = true,
                                      .picture = true,
                                      .max_offer_bytes = kMaxPictureBytes,
                                      .max_pixels = kMaxPicturePixels});
      !watched)
    copies_not_recorded(history, watched.error());
}

void copies_not_recorded(ClipHistory& history, const ClipboardError& error) {
  // Here the error's own text goes to the log alone, and the windows get the fixed sentence about
  // this desktop.
  if (kind(error) == ClipboardError::Kind::Unsupported) {
    fmt::print(stderr, "tovarn-hub: copies are not recorded: {}\n", base::error_chain(error));
    history.not_recorded = std::string(kUnsupportedDesktop);
    return;
  }
  not_recorded_because(history, base::error_chain(error));
}

// ---- reading a copy

base::Result<ReadCopy, std::string> read_copy(ui::desktop::Clipboard& clipboard,
                                              const ui::desktop::ClipboardChange& change) {
  // Text and HTML read alike: a stale copy is skipped, an offer the desktop cannot give is none.
  struct Stale {};
  using TextRead = std::variant<std::optional<base::SecretString>, Stale, std::string>;
  auto read = [&](auto&& reader) -> TextRead {
    auto got = reader();
    if (!got) {
      switch (kind(got.error())) {
        case ClipboardError::Kind::Stale:
          return Stale{};
        case ClipboardError::Kind::Unsupported:
          return std::optional<base::SecretString>{};
        default:
          return offer_failure(got.error());
      }
    }
    if (!*got) return std::optional<base::SecretString>{};
    return std::optional<base::SecretString>(take_text(**got));
  };
  std::array<TextRead, 2> texts{read([&] { return clipboard.read_text(&change); }),
                                read([&] { return clipboard.read_html(&change); })};
  // Once this loop is through, both entries hold their first alternative, which the std::get<0>
  // calls below rely on.
  for (auto& t : texts) {
    if (std::holds_alternative<Stale>(t)) return StaleCopy{};
    if (auto* failure = std::get_if<std::string>(&t)) return std::unexpected(std::move(*failure));
  }

  OfferedPicture picture;
  if (auto got = clipboard.read_picture(&change); !got) {
    switch (kind(got.error())) {
      case ClipboardError::Kind::Stale:
        return StaleCopy{};
      case ClipboardError::Kind::Unsupported:
        break;
      default:
        // Kept as a value instead of returned, since the picture may not be needed: a copy with
        // plain text beside an oversized picture is still kept as text. clip_from_clipboard
        // reports the failure when it would have chosen the picture.
        picture = offer_failure(got.error());
    }
  } else if (*got) {
    picture = std::move(**got);
  }

  auto clip = clip_from_clipboard(std::get<0>(texts[0]), std::get<0>(texts[1]), picture);
  if (!clip) return std::unexpected(std::move(clip.error()));
  if (!*clip) return NothingToKeep{};
  return std::move(**clip);
}

base::Result<std::optional<tc::ClipContent>, std::string> clip_from_clipboard(
    const std::optional<base::SecretString>& text, const std::optional<base::SecretString>& html,
    const OfferedPicture& picture) {
  // Also true for a picture that could not be read, so its failure takes part in the choice below.
  const bool has_picture = !std::holds_alternative<std::monostate>(picture);
  auto keep_picture = [&]() -> base::Result<std::optional<tc::ClipContent>, std::string> {
    if (const auto* failure = std::get_if<std::string>(&picture)) return std::unexpected(*failure);
    const auto& pixels = std::get<ui::RgbaImage>(picture);
    std::span<const std::uint8_t> rgba;
    if (pixels.pixels) rgba = *pixels.pixels;
    auto png = tc::image::encode_png(pixels.width, pixels.height, rgba);
    if (!png) return std::unexpected(std::move(png.error()));
    // The limit is on the encoded PNG, not the raw pixels: 2000 by 2000 pixels are 16,000,000
    // bytes of RGBA, yet are kept if the PNG has at most 10,485,760.
    if (png->size() > kMaxPictureBytes)
      return std::unexpected(fmt::format("The picture is too large to keep ({} MB, at most {} MB).",
                                         png->size() / (1024 * 1024),
                                         kMaxPictureBytes / (1024 * 1024)));
    return tc::ClipContent(tc::content::Picture{pixels.width, pixels.height, std::move(*png)});
  };
  // Prefers the text the copy offered over the one derived from its HTML. It dereferences `html`,
  // so it may be called only after the branch for a missing one.
  auto rich = [&](base::SecretString plain) -> std::optional<tc::ClipContent> {
    return tc::content::Rich{usable(text) ? *text : std::move(plain), *html};
  };

  if (!html) {
    if (!has_picture) {
      if (!usable(text)) return std::nullopt;
      return tc::ClipContent(tc::content::Text{*text});
    }
    // Beside a picture, text wins unless it is blank or starts with a link line; then the picture
    // is kept, or its failure returned.
    if (usable(text) && !text_is_link(text->view()))
      return tc::ClipContent(tc::content::Text{*text});
    return keep_picture();
  }
  base::SecretString plain = html_to_text(html->view());
  if (!has_picture) {
    // Either source of text is enough: with a blank text and HTML that reads "hi", the rich clip
    // gets "hi" as its plain text.
    if (!usable(text) && plain.empty()) return std::nullopt;
    return rich(std::move(plain));
  }
  // Against a picture, the rich form needs text from both sides. HTML made of a single image tag
  // leaves an empty `plain`, so the picture is kept.
  if (!usable(text) || plain.empty() || text_is_link(text->view())) return keep_picture();
  return rich(std::move(plain));
}

// Works in three passes: tags out, entities decoded, white space collapsed. Decoding comes after
// the tags are gone, so a decoded angle bracket stays as text instead of opening a tag.
base::SecretString html_to_text(std::string_view html) {
  base::SecretString bare;
  bare.reserve(html.size());
  bool in_tag = false;
  for (char c : html) {
    if (in_tag) {
      in_tag = c != '>';
    } else if (c == '<') {
      // The tag leaves a space behind, so "one" and "two" with a line-break tag between them
      // become "one two" and not "onetwo". A tag that is never closed drops the rest of the input.
      bare.push_back(' ');
      in_tag = true;
    } else if (c != '>') {
      bare.push_back(c);
    }
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kEntities{{
      {"&nbsp;", " "},
      {"&lt;", "<"},
      {"&gt;", ">"},
      {"&quot;", "\""},
      {"&#39;", "'"},
      {"&amp;", "&"},
  }};
  // The table's order counts: with the ampersand last, "&amp;lt;" ends as "&lt;". Decoded earlier,
  // it would be turned into a bracket by a later round.
  for (const auto& [from, to] : kEntities) bare = replace_all(bare, from, to);

  base::SecretString out;
  out.reserve(bare.size());
  std::string_view rest = bare.view();
  // Remembers a gap until the next visible character is written. Leading white space is ignored
  // while `out` is empty and a trailing gap is never written: "  a \n b " gives "a b".
  bool space = false;
  while (!rest.empty()) {
    const text::CodePoint c = text::next(rest);
    if (text::is_white_space(c)) {
      space = !out.empty();
    } else {
      if (space) out.push_back(' ');
      space = false;
      out.append(rest.substr(0, c.length));
    }
    rest.remove_prefix(c.length);
  }
  return out;
}

bool text_is_link(std::string_view text) {
  std::string_view line = text::trim(text);
  // Later lines are not looked at, so an address with a title below it still counts as a link.
  // Without a line break, find gives npos and substr keeps the whole text.
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = text::trim(line);
  if (line.empty()) return false;
  for (std::string_view rest = line; !rest.empty();) {
    const text::CodePoint c = text::next(rest);
    // White space inside the line means a sentence or several addresses, not one link.
    if (text::is_white_space(c)) return false;
    rest.remove_prefix(c.length);
  }
  static constexpr std::array<std::string_view, 4> kPrefixes{"https://", "http://", "file://",
                                                             "data:"};
  // Compares the start of the line as written, so a scheme in capitals does not match.
  return std::ranges::any_of(kPrefixes, [&](std::string_view p) { return line.starts_with(p); });
}

// ---- keeping a copy

base::Result<bool, std::string> take_copy(ClipHistory& history, ClipHost& host, ui::Context& ctx,
                                          tc::ClipContent content) {
  (void)end_collect_if_stopped(history, host, ctx);
  // The call above has ended a session that cannot go on, so one still here has a store to write
  // to. Pictures and secret-looking texts pass by to keep_copy; the latter would otherwise be
  // written into the collected clip.
  if (history.collecting)
    if (const auto* text = copy_text(content); text && !tc::kind::looks_secret(text->view()))
      return collect_copy(history, host, text->view());
  return keep_copy(history, host, ctx, std::move(content));
}

base::Result<bool, std::string> keep_copy(ClipHistory& history, ClipHost& host, ui::Context& ctx,
                                          tc::ClipContent content) {
  auto recording = recording_stores(history, host, unlocked_clip_stores(history, host));
  // Applies to secrets too: with no store recording, nothing is kept, not even in memory.
  if (recording.empty()) return false;

  if (const auto* text = copy_text(content); text && tc::kind::looks_secret(text->view())) {
    // Drawn before the earlier entry for this text is removed, so a failure here leaves that entry
    // alone.
    auto id = proto::ItemId::random();
    if (!id)
      return std::unexpected(fmt::format("Could not keep the clip: {}", id.error().message()));
    // Copying the same secret again moves it to the front with a new id and a fresh 60 seconds.
    history.secrets.remove_text(text->view());
    history.secrets.push_front({.text = *text,
                                .expires = ctx.now() + kSecretLife,
                                .id = *id,
                                .copied_at = proto::unix_time_ms()});
    return true;
  }

  // Taken once, so the clip carries the same time in each store.
  const auto copied_at = static_cast<std::uint64_t>(proto::unix_time_ms());
  for (const auto& entry : recording) {
    ClipStore& store = history.stores[entry.index];
    auto opened = store.open();
    if (!opened) return std::unexpected(std::move(opened.error()));
    auto kept = tc::add_or_refresh(**opened, entry.keyring, content,
                                   device_name(history, host, entry.index), copied_at);
    if (!kept)
      return std::unexpected(
          fmt::format("Could not keep the clip: {}", base::error_chain(kept.error())));
    store.nudge_sync();
  }
  return true;
}

bool expire_secret_clips(ClipHistory& history, ClipHost& host, ui::Context& ctx) {
  const std::size_t before = history.secrets.size();
  if (before > 0) history.secrets.retain_unexpired(!any_unlocked(history, host), ctx.now());
  // Asked for again on each call, for the earliest entry left. Without it a secret could outlive
  // its minute until something else woke the loop.
  if (auto next = earliest_expiry(history.secrets)) ctx.wake_at(*next);
  // Called on its own line so that it runs even when a secret was dropped; inside the `||` below
  // it could be skipped.
  const bool ended = end_collect_if_stopped(history, host, ctx);
  return history.secrets.size() != before || ended;
}

// ---- the pause

bool is_paused(const ClipHistory& history, ui::Instant now) {
  // At the very instant the pause ends this is already false, matching the `>=` in tick.
  // paused_until may stay set until that tick, so its presence alone does not mean paused.
  return history.paused_until && now < *history.paused_until;
}

void toggle_pause(ClipHistory& history, ClipHost& host, ui::Context& ctx) {
  const ui::Instant now = ctx.now();
  if (is_paused(history, now)) {
    history.paused_until.reset();
    host.set_tray_label(TrayItem::Pause, kPauseLabel);
    return;
  }
  // Set before end_collect_if_stopped runs below, which ends a session because it finds the pause
  // in force.
  history.paused_until = now + kPauseLength;
  host.set_tray_label(TrayItem::Pause, kResumeLabel);
  // Lets tick put the tray label back on time when nothing else happens meanwhile.
  ctx.wake_at(*history.paused_until);
  (void)end_collect_if_stopped(history, host, ctx);
}

// ---- the handlers' clip parts

bool clipboard_changed(ClipHistory& history, ClipHost& host, ui::Context& ctx,
                       const ui::desktop::ClipboardChange& change) {
  auto recording = [&] { return host.settings().clips && !is_paused(history, ctx.now()); };
  // Checked before the clipboard is touched, so a marked change is never read.
  if (change.own || change.secret || change.transient || !recording()) return false;
  auto* const* board = std::get_if<ui::desktop::Clipboard*>(&history.clipboard);
  if (!board || !*board) return false;

  auto read = read_copy(**board, change);
  if (!read) {
    fmt::print(stderr, "tovarn-hub: a copy was not kept: {}\n", read.error());
    return false;
  }
  auto* content = std::get_if<tc::ClipContent>(&*read);
  // Stale copies and those with nothing to keep end here without a log line.
  if (!content) return false;
  bool changed = false;
  // Asked a second time, so the copy is taken only if the setting and the pause still allow it
  // after the read.
  if (recording()) {
    if (auto kept = take_copy(history, host, ctx, std::move(*content)); !kept)
      fmt::print(stderr, "tovarn-hub: a copy was not kept: {}\n", kept.error());
    else
      changed = *kept;
  }
  // Comes after take_copy because it also asks for the wake-up that ends a secret just added, and
  // stands left of `||` so that it runs whatever `changed` is.
  return expire_secret_clips(history, host, ctx) || changed;
}

bool tick(ClipHistory& history, ClipHost& host, ui::Context& ctx) {
  bool changed = expire_secret_clips(history, host, ctx);
  const ui::Instant now = ctx.now();

  for (auto& store : history.stores) {
    if (!store.sync) continue;
    // Takes the statuses waiting now, without blocking the main thread for more.
    while (auto status = store.sync->statuses.try_recv()) {
      if (const auto* synced = status->get_if<tc::ClipSyncStatus::Synced>()) {
        if (synced->report.pushed > 0 || synced->report.pulled > 0) changed = true;
        // The worker's report only counts conflicts; they are settled here. If that fails, the
        // next try comes with a later report that has conflicts.
        if (synced->report.conflicts > 0) {
          if (auto opened = store.open(); !opened)
            fmt::print(stderr, "tovarn-hub: could not settle clip conflicts: {}\n", opened.error());
          else if (auto settled = tc::settle_conflicts(**opened); !settled)
            fmt::print(stderr, "tovarn-hub: could not settle clip conflicts: {}\n",
                       base::error_chain(settled.error()));
        }
      } else if (const auto* failed = status->get_if<tc::ClipSyncStatus::Failed>()) {
        fmt::print(stderr, "tovarn-hub: the clips did not sync: {}\n", failed->text);
      }
    }
  }

  // Clearing the value makes this run once per pause, so the label is not set again on later
  // ticks.
  if (history.paused_until && now >= *history.paused_until) {
    history.paused_until.reset();
    host.set_tray_label(TrayItem::Pause, kPauseLabel);
  }

  // Due on the first tick as well. The cast drops fractions: 3599.9 seconds count as 3599 and are
  // not yet due.
  const bool due = !history.last_expiry || std::chrono::duration_cast<std::chrono::seconds>(
                                               now - *history.last_expiry) >= kExpiryEvery;
  if (due) {
    auto unlocked = unlocked_clip_stores(history, host);
    if (!unlocked.empty()) {
      // Noted only once a vault is unlocked, so the expiry stays due while all are locked. It is
      // set before the stores are worked through, so one that fails waits for the next hourly
      // round.
      history.last_expiry = now;
      // Held in 64 bits because the product with 86400 below can exceed 32; the default 7 days
      // give 604800 seconds.
      const std::uint64_t days = std::max<std::uint32_t>(host.settings().clips_days, 1);
      const std::int64_t now_ms = proto::unix_time_ms();
      for (const auto& entry : unlocked) {
        ClipStore& store = history.stores[entry.index];
        auto opened = store.open();
        // A store that fails is logged and passed over, so the others still expire their clips.
        if (!opened) {
          fmt::print(stderr, "tovarn-hub: could not expire old clips: {}\n", opened.error());
          continue;
        }
        auto gone =
            tc::expire(**opened, entry.keyring, now_ms, {.seconds = days * 86400}, kKeepClips);
        if (!gone) {
          fmt::print(stderr, "tovarn-hub: could not expire old clips: {}\n",
                     base::error_chain(gone.error()));
          continue;
        }
        // Nudges the worker only when clips were removed; an expiry that found nothing asks for
        // neither a sync nor a redraw.
        if (*gone > 0) {
          changed = true;
          store.nudge_sync();
        }
      }
    }
  }
  return changed;
}

}  // namespace tovarn::hub::history
