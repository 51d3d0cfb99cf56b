#pragma once
// The settings that travel with a vault to every device of the account.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "tovarn/vault/error.hpp"
#include "tovarn/wire/codec.hpp"

namespace tovarn::vault {

class Settings {
 public:
  static constexpr std::chrono::seconds kMinIdleLock{60};
  static constexpr std::chrono::seconds kMaxIdleLock{86400};
  static constexpr std::chrono::seconds kMinClipboardClear{5};
  static constexpr std::chrono::seconds kMaxClipboardClear{600};
  static constexpr std::uint8_t kVersion = 1;
  static constexpr std::size_t kEncodedSize = 9;

  // 300 s and 20 s: what a vault without a settings item has.
  [[nodiscard]] static Settings defaults() {
    return Settings(std::chrono::seconds(300), std::chrono::seconds(20));
  }

  // Refuses a duration with a fraction of a second or outside its range, the idle lock first.
  [[nodiscard]] static Result<Settings> make(std::chrono::nanoseconds idle_lock,
                                             std::chrono::nanoseconds clipboard_clear);

  [[nodiscard]] std::chrono::seconds idle_lock() const { return idle_lock_; }
  [[nodiscard]] std::chrono::seconds clipboard_clear() const { return clipboard_clear_; }

  // Version 1, then both durations in seconds as u32.
  [[nodiscard]] wire::Bytes encode() const;
  // Errors carry the settings item's id, except SettingOutOfRange for stored values out of
  // range, which are refused rather than clamped.
  [[nodiscard]] static Result<Settings> decode(std::span<const std::uint8_t> plain);

  friend bool operator==(const Settings&, const Settings&) = default;

 private:
  Settings(std::chrono::seconds idle_lock, std::chrono::seconds clipboard_clear)
      : idle_lock_(idle_lock), clipboard_clear_(clipboard_clear) {}
  std::chrono::seconds idle_lock_;
  std::chrono::seconds clipboard_clear_;
};

namespace settings {
// A duration in its short form: "60s", "1.5s", "250ms", "1.5µs", "7ns".
[[nodiscard]] std::string duration_text(std::chrono::nanoseconds d);
}  // namespace settings

}  // namespace tovarn::vault
