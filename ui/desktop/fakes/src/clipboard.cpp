/*
 * Plays a clipboard held in one content value, shared by the program's writes and reads and by the
 * test's copies from other programs. Each change goes through `replace`, which installs the
 * content, advances the generation and, while watched, sends a change event. A write first takes
 * any injected failure, which leaves content and record untouched, then replaces, then records the
 * call, so a sink runs before `calls()` shows that write. Reads pass `before_read`, then apply the
 * limits given to the last successful `watch`.
 */
#include "tovarn/ui/desktop/fakes/clipboard.hpp"

namespace tovarn::ui::desktop::fakes {

namespace {

// The formats the real clipboard lists for such copies, and the marks others set.
const std::string kText = "text/plain";
const std::string kHtml = "text/html";
const std::string kPng = "image/png";
const std::string kSecretHint = "x-kde-passwordManagerHint";
const std::string kTransient = "application/x-nspasteboard-transient-type";

template <class T>
using Res = ClipboardResult<T>;

}  // namespace

// Only another program's content gets its mark formats added here; the program's own writes list
// theirs in full, and their change events report secret and transient as false, even after
// `write_secret`. The generation advances with nobody watching too, so a change kept from before
// `unwatch` still goes stale. The event comes last, when a sink that reads back already finds the
// new content.
void FakeClipboard::replace(Content content) {
  if (!content.own) {
    if (content.marks.secret) content.formats.push_back(kSecretHint);
    if (content.marks.transient) content.formats.push_back(kTransient);
  }
  content_ = std::move(content);
  ++generation_;
  if (!watching_) return;
  ClipboardChange c{.generation = generation_,
                    .formats = content_.formats,
                    .own = content_.own,
                    .secret = !content_.own && content_.marks.secret,
                    .transient = !content_.own && content_.marks.transient};
  sink_(ClipboardChanged{std::move(c)});
}

Res<void> FakeClipboard::write_text(std::string_view text) {
  if (auto e = write_fails.take()) return std::unexpected(std::move(*e));
  replace({.formats = {kText}, .text = base::SecretString(text), .own = true});
  calls_.push_back(WroteText{std::string(text)});
  return {};
}

Res<void> FakeClipboard::write_secret(const base::SecretString& text) {
  if (auto e = write_fails.take()) return std::unexpected(std::move(*e));
  replace({.formats = {kText, kSecretHint}, .text = text, .own = true});
  calls_.push_back(WroteSecret{text});
  return {};
}

Res<void> FakeClipboard::write_html(std::string_view text, std::string_view html) {
  if (auto e = write_fails.take()) return std::unexpected(std::move(*e));
  replace({.formats = {kHtml, kText},
           .text = base::SecretString(text),
           .html = std::string(html),
           .own = true});
  calls_.push_back(WroteHtml{std::string(text), std::string(html)});
  return {};
}

Res<void> FakeClipboard::write_picture(const RgbaImage& picture) {
  // Checked before the injected failure is taken, so an empty picture doesn't use up a `next`
  // meant for a later write.
  if (picture.empty()) return std::unexpected(ClipboardError::EmptyPicture{});
  if (auto e = write_fails.take()) return std::unexpected(std::move(*e));
  replace({.formats = {kPng}, .picture = picture, .own = true});
  calls_.push_back(WrotePicture{picture});
  return {};
}

Res<void> FakeClipboard::clear() {
  if (auto e = clear_fails.take()) return std::unexpected(std::move(*e));
  const bool ours = content_.own;
  // Content that another program owns stays in place, with no new generation and no event; the
  // call still succeeds and is recorded as `Cleared{false}`.
  if (ours) replace({});
  calls_.push_back(Cleared{ours});
  return {};
}

Res<void> FakeClipboard::watch(const WatchOptions& options) {
  if (auto e = watch_fails.take()) return std::unexpected(std::move(*e));
  // Reached only on success: a failed watch keeps the earlier options and watching state. Content
  // already present triggers no event.
  options_ = options;
  watching_ = true;
  calls_.push_back(Watched{options});
  return {};
}

void FakeClipboard::unwatch() {
  watching_ = false;
  calls_.push_back(Unwatched{});
}

Res<void> FakeClipboard::before_read(const ClipboardChange* change) {
  // A null change reads whatever is there now. Otherwise the generations must match: a change
  // numbered 3 gives Stale once another copy makes it 4. A stale read returns before `take`,
  // leaving an injected failure for the next read.
  if (change && change->generation != generation_) return std::unexpected(ClipboardError::Stale{});
  if (auto e = read_fails.take()) return std::unexpected(std::move(*e));
  return {};
}

Res<std::optional<std::string>> FakeClipboard::read_text(const ClipboardChange* change) {
  TOVARN_TRY_VOID(before_read(change));
  if (!content_.text) return std::optional<std::string>();
  // The limit is inclusive: with a maximum of 10 bytes, 10 pass and 11 give TooLarge.
  if (content_.text->size() > options_.max_offer_bytes)
    return std::unexpected(
        ClipboardError::TooLarge{content_.text->size(), options_.max_offer_bytes});
  return std::optional<std::string>(std::string(content_.text->view()));
}

Res<std::optional<std::string>> FakeClipboard::read_html(const ClipboardChange* change) {
  TOVARN_TRY_VOID(before_read(change));
  if (!content_.html) return std::optional<std::string>();
  if (content_.html->size() > options_.max_offer_bytes)
    return std::unexpected(
        ClipboardError::TooLarge{content_.html->size(), options_.max_offer_bytes});
  return content_.html;
}

Res<std::optional<RgbaImage>> FakeClipboard::read_picture(const ClipboardChange* change) {
  TOVARN_TRY_VOID(before_read(change));
  if (!content_.picture) return std::optional<RgbaImage>();
  const RgbaImage& p = *content_.picture;
  // Widened before multiplying so that the product can't wrap: 65536 by 65536 is 4294967296, which
  // would be 0 in 32 bits.
  if (std::uint64_t{p.width} * p.height > options_.max_pixels)
    return std::unexpected(ClipboardError::PictureTooLarge{p.width, p.height, options_.max_pixels});
  return content_.picture;
}

void FakeClipboard::other_copies_text(std::string_view text, Marks marks) {
  replace({.formats = {kText}, .text = base::SecretString(text), .marks = marks});
}

void FakeClipboard::other_copies_html(std::string_view text, std::string_view html, Marks marks) {
  replace({.formats = {kHtml, kText},
           .text = base::SecretString(text),
           .html = std::string(html),
           .marks = marks});
}

void FakeClipboard::other_copies_picture(RgbaImage picture, Marks marks) {
  replace({.formats = {kPng}, .picture = std::move(picture), .marks = marks});
}

void FakeClipboard::other_clears() {
  replace({});
}

void FakeClipboard::watch_lost(ClipboardError error) {
  watching_ = false;
  sink_(ClipboardNotWatched{std::move(error)});
}

}  // namespace tovarn::ui::desktop::fakes
