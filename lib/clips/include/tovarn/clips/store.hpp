#pragma once
// One server's clip store: the record store in that server's clips.db, whose items in the
// namespace "clips" are the server's clips, each a sealed body under a random item id. Every
// operation that writes a clip seals it and every one that reads clips opens them, so all but
// opening, deleting and settling need the server's vault keyring. None keeps state between calls;
// the store handle belongs to the thread that calls them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/base/result.hpp"
#include "tovarn/clips/record.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/sync/error.hpp"
#include "tovarn/sync/store.hpp"
#include "tovarn/vault/keyring.hpp"

namespace tovarn::clips {

// The namespace of every clip in the store.
inline constexpr std::string_view kNamespace = "clips";

// One clip as listed.
struct StoredClip {
  Clip clip;
  proto::ItemId id;
  std::int64_t version = 0;      // the row's version when read; a rewrite names it
  std::uint32_t generation = 0;  // the vault key generation that sealed the body
};

struct ClipList {
  // Pinned first, then the newest `copied_at` first (as signed numbers); ties keep the store's
  // order (last modified first, then id).
  std::vector<StoredClip> clips;
  // Stored clips that did not open and were left out; they stay in the store untouched.
  std::size_t unreadable = 0;
};

// The longest a clip is kept, as seconds and nanoseconds.
struct MaxAge {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;
};

namespace clips_error {
// Shows the store error's own text; its cause is the store error's cause.
struct Store {
  sync::SyncError error;
  friend bool operator==(const Store&, const Store&) = default;
};
struct Seal {
  ClipSealError error;
  friend bool operator==(const Seal&, const Seal&) = default;
};
// The row is no longer at the version read, or it was deleted meanwhile.
struct Conflict {
  friend bool operator==(const Conflict&, const Conflict&) = default;
};
struct Gone {
  friend bool operator==(const Gone&, const Gone&) = default;
};
}  // namespace clips_error

// The failure of a clip-store operation.
struct ClipsError : base::ErrorVariant<clips_error::Store, clips_error::Seal, clips_error::Conflict,
                                       clips_error::Gone> {
  using Store = clips_error::Store;
  using Seal = clips_error::Seal;
  using Conflict = clips_error::Conflict;
  using Gone = clips_error::Gone;
  using ErrorVariant::ErrorVariant;
};

std::string to_string(const ClipsError& e);
std::optional<base::Cause> cause(const ClipsError& e);

template <class T>
using Result = base::Result<T, ClipsError>;

// Opens or creates clips.db.
[[nodiscard]] Result<sync::LocalStore> open_store(const std::filesystem::path& path);

// A new unpinned clip under a new random id, marked for the next push.
[[nodiscard]] Result<proto::ItemId> add(sync::LocalStore& store, const vault::Keyring& keyring,
                                        ClipContent content, std::string_view device,
                                        std::uint64_t copied_at);
// Keeps a copy: the first clip in display order whose content equals `content` gets the new time
// and device (its id, content and pin stay); without one, a new clip is added.
[[nodiscard]] Result<proto::ItemId> add_or_refresh(sync::LocalStore& store,
                                                   const vault::Keyring& keyring,
                                                   ClipContent content, std::string_view device,
                                                   std::uint64_t copied_at);
// Every clip that opens, in display order. Never fails because of one clip.
[[nodiscard]] Result<ClipList> list(sync::LocalStore& store, const vault::Keyring& keyring);

// Rewrites the clip if its row is still at `version`; else Conflict.
[[nodiscard]] Result<void> update(sync::LocalStore& store, const vault::Keyring& keyring,
                                  const proto::ItemId& id, const Clip& clip, std::int64_t version);
// Gone when no clip with the id opens; Conflict when its row changes before the rewrite.
[[nodiscard]] Result<void> set_pinned(sync::LocalStore& store, const vault::Keyring& keyring,
                                      const proto::ItemId& id, bool pinned);
// Collect mode's clip takes the new content, time and device; its pin stays.
[[nodiscard]] Result<void> update_collected(sync::LocalStore& store, const vault::Keyring& keyring,
                                            const proto::ItemId& id, ClipContent content,
                                            std::string_view device, std::uint64_t copied_at);
// Removes a clip the server never accepted, else leaves a tombstone for the next push; Gone when
// there is no live clip with the id.
[[nodiscard]] Result<void> delete_clip(sync::LocalStore& store, const proto::ItemId& id);

// Deletes the unpinned clips beyond the newest `keep` in display order and those copied before
// `now_ms` - `max_age`; pinned clips and clips that do not open are never counted or deleted.
// The first failed deletion ends the call; the ones made before it stay. Returns how many went.
[[nodiscard]] Result<std::size_t> expire(sync::LocalStore& store, const vault::Keyring& keyring,
                                         std::int64_t now_ms, MaxAge max_age, std::size_t keep);

// Drops this device's versions that a sync replaced with the server's; the server's stay.
[[nodiscard]] Result<std::size_t> settle_conflicts(sync::LocalStore& store);

}  // namespace tovarn::clips
