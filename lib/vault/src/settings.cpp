/*
 * Checks the two time settings, turns them into bytes and back, and words durations for messages.
 * Settings::make is the gate: it runs both values through check, and decode ends by calling it, so
 * stored bytes face the same ranges as values passed in directly. encode leans on that and expects
 * each duration to fit 32 bits. Decoding failures carry the settings item id, while a value
 * outside its range becomes SettingOutOfRange.
 */
#include "tovarn/vault/settings.hpp"

#include <fmt/format.h>

#include <limits>
#include <string_view>

#include "tovarn/base/check.hpp"
#include "tovarn/vault/record.hpp"

namespace tovarn::vault {
namespace codec = wire::codec;
using std::chrono::nanoseconds;
using std::chrono::seconds;

namespace {

Result<seconds> check(std::string_view name, nanoseconds value, seconds lowest, seconds highest) {
  // 1500 ms leaves a remainder of 500 ms and is refused whatever the range, so the cast below
  // loses nothing.
  if (value % seconds(1) == nanoseconds::zero() && value >= lowest && value <= highest)
    return std::chrono::duration_cast<seconds>(value);
  return std::unexpected(VaultError::SettingOutOfRange{fmt::format(
      "{} is {}, allowed are whole seconds from {} to {}", name, settings::duration_text(value),
      settings::duration_text(lowest), settings::duration_text(highest))});
}

// `whole`, then the fraction `part / unit` with its trailing zeros dropped, then the suffix.
std::string with_fraction(std::uint64_t whole, std::uint64_t part, std::uint64_t unit,
                          std::string_view suffix) {
  std::string out = fmt::format("{}", whole);
  if (part != 0) {
    std::string digits;
    // Starting at a tenth of the unit keeps leading zeros: part 50 of unit 1000 gives 0, then 5,
    // and stops at remainder zero, so the text is ".05".
    for (std::uint64_t u = unit / 10; u > 0 && part > 0; u /= 10) {
      digits.push_back(static_cast<char>('0' + part / u));
      part %= u;
    }
    out += '.';
    out += digits;
  }
  out += suffix;
  return out;
}

VaultError damaged(const wire::DecodeError& e) {
  return VaultError::Damaged{format::kSettingsItemId, wire::to_string(e)};
}

}  // namespace

namespace settings {

std::string duration_text(nanoseconds d) {
  std::string sign;
  // The magnitude as an unsigned count, so the most negative value does not overflow.
  std::uint64_t ns = static_cast<std::uint64_t>(d.count());
  if (d.count() < 0) {
    sign = "-";
    // -5 arrives as 2^64 - 5, and inverting it and adding one gives 5.
    ns = ~ns + 1;
  }
  constexpr std::uint64_t kSecond = 1'000'000'000, kMilli = 1'000'000, kMicro = 1'000;
  // The largest unit that reaches 1 is used: 1,500,000 ns prints as 1.5ms, and zero falls through
  // to 0ns.
  if (ns >= kSecond) return sign + with_fraction(ns / kSecond, ns % kSecond, kSecond, "s");
  if (ns >= kMilli) return sign + with_fraction(ns / kMilli, ns % kMilli, kMilli, "ms");
  if (ns >= kMicro) return sign + with_fraction(ns / kMicro, ns % kMicro, kMicro, "µs");
  return sign + fmt::format("{}ns", ns);
}

}  // namespace settings

Result<Settings> Settings::make(nanoseconds idle_lock, nanoseconds clipboard_clear) {
  TOVARN_TRY(idle, check("idle lock", idle_lock, kMinIdleLock, kMaxIdleLock));
  TOVARN_TRY(clear,
             check("clipboard clear", clipboard_clear, kMinClipboardClear, kMaxClipboardClear));
  return Settings(idle, clear);
}

wire::Bytes Settings::encode() const {
  auto as_u32 = [](seconds s) {
    base::expects(s.count() >= 0 && s.count() <= std::numeric_limits<std::uint32_t>::max(),
                  "a duration checked against the ranges in Settings::make");
    return static_cast<std::uint32_t>(s.count());
  };
  wire::Bytes out;
  out.reserve(kEncodedSize);
  // The order must match the reads in decode, which looks at the version before it trusts the
  // layout of the rest.
  codec::write_u8(kVersion, out);
  codec::write_u32(as_u32(idle_lock_), out);
  codec::write_u32(as_u32(clipboard_clear_), out);
  return out;
}

Result<Settings> Settings::decode(std::span<const std::uint8_t> plain) {
  wire::Input in = plain;
  auto version = codec::read_u8(in);
  if (!version) return std::unexpected(damaged(version.error()));
  if (*version != kVersion)
    return std::unexpected(VaultError::UnknownFormat{format::kSettingsItemId, *version});
  auto idle = codec::read_u32(in);
  if (!idle) return std::unexpected(damaged(idle.error()));
  auto clear = codec::read_u32(in);
  if (!clear) return std::unexpected(damaged(clear.error()));
  if (auto done = codec::finish(in); !done) return std::unexpected(damaged(done.error()));
  // Even the largest 32-bit count is about 4.29e18 ns, which fits signed 64-bit nanoseconds, so
  // nothing wraps before the range check.
  return make(seconds(*idle), seconds(*clear));
}

}  // namespace tovarn::vault
