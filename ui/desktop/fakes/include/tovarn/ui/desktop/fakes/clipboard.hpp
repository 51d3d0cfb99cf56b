#pragma once
// A clipboard in memory that also plays the other programs. It follows the real one's rules:
// every copy is a change with a new generation; while watched, each change is reported as
// ClipboardChanged (own, or with the marks another program set); a read that names an older
// change fails as Stale; reads keep the last watch's limits; `clear` empties only this
// program's own copy.
//
//   ... the program copies a password: board.write_secret(password) ...
//   auto* secret = std::get_if<FakeClipboard::WroteSecret>(&fake.calls().back());
//   ASSERT_TRUE(secret);
//   EXPECT_EQ(secret->text, "hunter2");           // kept in a SecretString, as the program's was
//
//   fake.other_copies_text("from elsewhere");          // ClipboardChanged{.own = false}
//   fake.other_copies_text("pw", {.secret = true});    // ClipboardChanged{.secret = true}
//   fake.read_fails.next(ClipboardError::Unreadable{});

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tovarn/base/secret.hpp"
#include "tovarn/ui/desktop/clipboard.hpp"
#include "tovarn/ui/desktop/events.hpp"
#include "tovarn/ui/desktop/fakes/failure.hpp"

namespace tovarn::ui::desktop::fakes {

// What another program says of its copy.
struct Marks {
  bool secret = false;     // x-kde-passwordManagerHint
  bool transient = false;  // application/x-nspasteboard-transient-type
};

class FakeClipboard final : public Clipboard {
 public:
  explicit FakeClipboard(Sink sink) : sink_(std::move(sink)) {}

  // ---- the program's side
  ClipboardResult<void> write_text(std::string_view text) override;
  ClipboardResult<void> write_secret(const base::SecretString& text) override;
  ClipboardResult<void> write_html(std::string_view text, std::string_view html) override;
  ClipboardResult<void> write_picture(const RgbaImage& picture) override;
  ClipboardResult<void> clear() override;
  ClipboardResult<void> watch(const WatchOptions& options) override;
  void unwatch() override;
  ClipboardResult<std::optional<std::string>> read_text(
      const ClipboardChange* change = nullptr) override;
  ClipboardResult<std::optional<std::string>> read_html(
      const ClipboardChange* change = nullptr) override;
  ClipboardResult<std::optional<RgbaImage>> read_picture(
      const ClipboardChange* change = nullptr) override;

  // ---- what the program did, in order (reads are not recorded); a call that returned an
  // error leaves no record
  struct WroteText {
    std::string text;
    friend bool operator==(const WroteText&, const WroteText&) = default;
  };
  struct WroteSecret {
    base::SecretString text;
    friend bool operator==(const WroteSecret&, const WroteSecret&) = default;
  };
  struct WroteHtml {
    std::string text;
    std::string html;
    friend bool operator==(const WroteHtml&, const WroteHtml&) = default;
  };
  struct WrotePicture {
    RgbaImage picture;
    friend bool operator==(const WrotePicture&, const WrotePicture&) = default;
  };
  struct Cleared {
    bool emptied;  // false: the clipboard held another program's copy, which stays
    friend bool operator==(const Cleared&, const Cleared&) = default;
  };
  struct Watched {
    WatchOptions options;
    friend bool operator==(const Watched&, const Watched&) = default;
  };
  struct Unwatched {
    friend bool operator==(const Unwatched&, const Unwatched&) = default;
  };
  using Call =
      std::variant<WroteText, WroteSecret, WroteHtml, WrotePicture, Cleared, Watched, Unwatched>;
  [[nodiscard]] const std::vector<Call>& calls() const { return calls_; }

  // ---- the clipboard now
  [[nodiscard]] std::uint64_t generation() const { return generation_; }
  [[nodiscard]] bool empty() const { return content_.formats.empty(); }
  [[nodiscard]] bool holds_own_copy() const { return content_.own; }
  [[nodiscard]] bool watching() const { return watching_; }

  // ---- how it behaves
  Failure<ClipboardError> write_fails;  // every write_*: NotOwner
  Failure<ClipboardError> clear_fails;
  Failure<ClipboardError> watch_fails;  // NotReported
  Failure<ClipboardError> read_fails;   // every read_*: Unsupported, Unreadable, NoAnswer, ...

  // ---- other programs: each copy replaces the content and is reported while watched
  void other_copies_text(std::string_view text, Marks marks = {});
  void other_copies_html(std::string_view text, std::string_view html, Marks marks = {});
  void other_copies_picture(RgbaImage picture, Marks marks = {});
  // The program that held the copy is gone: the clipboard is empty.
  void other_clears();
  // The desktop stops reporting changes: ClipboardNotWatched.
  void watch_lost(ClipboardError error);

 private:
  struct Content {
    std::vector<std::string> formats{};
    std::optional<base::SecretString> text{};  // a copy may be a password, whoever made it
    std::optional<std::string> html{};
    std::optional<RgbaImage> picture{};
    bool own = false;
    Marks marks{};
  };
  void replace(Content content);
  ClipboardResult<void> before_read(const ClipboardChange* change);

  Sink sink_;
  Content content_{};
  std::uint64_t generation_ = 1;
  bool watching_ = false;
  WatchOptions options_{};
  std::vector<Call> calls_;
};

}  // namespace tovarn::ui::desktop::fakes
