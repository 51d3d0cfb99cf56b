/*
 * Keeps clips as sealed bodies in a local store, under one namespace, and maps store and sealing
 * failures to ClipsError. Reads open the bodies with the keyring and carry each item's version
 * along; changes to a clip alter the opened copy, seal it whole again and hand that version back
 * through update, which reports Conflict if the store's item has changed since. Display order,
 * pinned first and then newest, also decides which equal clip is refreshed and which clips expire.
 */
#include "tovarn/clips/store.hpp"

#include <algorithm>
#include <limits>

#include "tovarn/base/overloaded.hpp"

namespace tovarn::clips {
using proto::ItemId;
using sync::LocalStore;
using sync::UpdateOutcome;
using vault::Keyring;

namespace {

constexpr std::int64_t kMaxMs = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinMs = std::numeric_limits<std::int64_t>::min();

ClipsError store_error(sync::SyncError e) {
  return ClipsError::Store{std::move(e)};
}

ClipsError seal_error(ClipSealError e) {
  return ClipsError::Seal{std::move(e)};
}

// Copy times from other devices are unchecked u64s; they are ordered and aged as signed
// milliseconds, so a time past 2^63 counts as long ago rather than far ahead.
std::int64_t signed_time(const Clip& clip) {
  return static_cast<std::int64_t>(clip.copied_at);
}

// A strict order: for two clips with the same pin state and time it is false both ways. The stable
// sort in list and the search in add_or_refresh rely on this to leave ties in the store's order.
bool displayed_before(const StoredClip& a, const StoredClip& b) {
  if (a.clip.pinned != b.clip.pinned) return a.clip.pinned;
  return signed_time(a.clip) > signed_time(b.clip);
}

// Every clip that opens, in the store's order, each body opened once.
Result<ClipList> open_all(LocalStore& store, const Keyring& keyring) {
  auto items = store.list(kNamespace);
  if (!items) return std::unexpected(store_error(std::move(items.error())));
  ClipList out;
  out.clips.reserve(items->size());
  for (const auto& item : *items) {
    auto opened = open_clip(item.body, keyring, item.id);
    if (!opened) {
      // A body that does not open is counted and passed over, so one bad item does not cost the
      // user the whole list.
      ++out.unreadable;
      continue;
    }
    out.clips.push_back(
        StoredClip{std::move(opened->clip), item.id, item.version, opened->generation});
  }
  return out;
}

// The one clip with this id, found as a listing would find it: Gone when it is not live or does
// not open.
Result<StoredClip> find(LocalStore& store, const Keyring& keyring, const ItemId& id) {
  auto item = store.get(kNamespace, id);
  if (!item) return std::unexpected(store_error(std::move(item.error())));
  // Two layers: the outer result is a failure of the store, the inner optional is empty when there
  // is no such item.
  if (!*item) return std::unexpected(ClipsError::Gone{});
  auto opened = open_clip((*item)->body, keyring, id);
  if (!opened) return std::unexpected(ClipsError::Gone{});
  return StoredClip{std::move(opened->clip), id, (*item)->version, opened->generation};
}

// 90 s and 500'000'000 ns give 90'000 + 500 = 90'500 ms; a remainder below one millisecond is
// dropped.
std::int64_t age_in_ms(MaxAge age) {
  std::uint64_t ms = 0;
  if (__builtin_mul_overflow(age.seconds, std::uint64_t{1000}, &ms)) return kMaxMs;
  ms += age.nanos / 1'000'000u;  // at most 4294 more, which a u64 below 2^64 - 4295 takes
  // Without this bound the cast would make a large age negative and put the cutoff later than now.
  return ms > static_cast<std::uint64_t>(kMaxMs) ? kMaxMs : static_cast<std::int64_t>(ms);
}

// Clips with a time below the result are too old. At kMinMs no time is below it, so nothing
// expires by age. Even with an age of kMaxMs the subtraction overflows only for a now below -1.
std::int64_t cutoff_of(std::int64_t now_ms, std::int64_t age_ms) {
  std::int64_t cutoff = 0;
  // The age is never negative, so the only way out of range is below.
  if (__builtin_sub_overflow(now_ms, age_ms, &cutoff)) return kMinMs;
  return cutoff;
}

}  // namespace

std::string to_string(const ClipsError& e) {
  // std::visit needs the same return type from every branch, hence the literals wrapped in
  // std::string.
  return std::visit(base::Overloaded{
                        [](const ClipsError::Store& c) { return sync::to_string(c.error); },
                        [](const ClipsError::Seal& c) { return to_string(c.error); },
                        [](const ClipsError::Conflict&) {
                          return std::string("the clip changed on another device meanwhile");
                        },
                        [](const ClipsError::Gone&) { return std::string("the clip is gone"); },
                    },
                    e.kind);
}

// Conflict and Gone are outcomes of their own with no error beneath them, so they have no cause.
std::optional<base::Cause> cause(const ClipsError& e) {
  if (auto c = e.get_if<ClipsError::Store>()) return sync::cause(c->error);
  if (auto c = e.get_if<ClipsError::Seal>()) return cause(c->error);
  return std::nullopt;
}

Result<LocalStore> open_store(const std::filesystem::path& path) {
  auto store = LocalStore::open(path);
  if (!store) return std::unexpected(store_error(std::move(store.error())));
  return std::move(*store);
}

// Makes a new, unpinned item on each call without looking for an equal one; that is left to
// add_or_refresh. The id is drawn before sealing because seal_clip needs it, and the item must be
// inserted under that same id to open again.
Result<ItemId> add(LocalStore& store, const Keyring& keyring, ClipContent content,
                   std::string_view device, std::uint64_t copied_at) {
  auto id = ItemId::random();
  if (!id) return std::unexpected(store_error(sync::SyncError::Random{id.error()}));
  const Clip clip{std::move(content), copied_at, std::string(device), false};
  auto body = seal_clip(clip, keyring, *id);
  if (!body) return std::unexpected(seal_error(std::move(body.error())));
  if (auto inserted = store.insert(kNamespace, *id, *body); !inserted) {
    return std::unexpected(store_error(std::move(inserted.error())));
  }
  return *id;
}

// Opens every clip to compare contents, so the cost grows with the whole store. A match keeps its
// id and pin and takes the new time and device; clips that do not open cannot match.
Result<ItemId> add_or_refresh(LocalStore& store, const Keyring& keyring, ClipContent content,
                              std::string_view device, std::uint64_t copied_at) {
  TOVARN_TRY(listed, open_all(store, keyring));
  // The first equal clip in display order; the strict comparison keeps the store's order on ties.
  StoredClip* first = nullptr;
  for (auto& c : listed.clips) {
    if (c.clip.content == content && (!first || displayed_before(c, *first))) first = &c;
  }
  // The comparisons only read `content`, so it is still whole here and can be moved on.
  if (!first) return add(store, keyring, std::move(content), device, copied_at);
  first->clip.copied_at = copied_at;
  first->clip.device = std::string(device);
  // `first` points into the listing, not the store, so the change lasts only through this write.
  // The version is the one listed, and a change made since then comes back as Conflict.
  TOVARN_TRY_VOID(update(store, keyring, first->id, first->clip, first->version));
  return first->id;
}

Result<ClipList> list(LocalStore& store, const Keyring& keyring) {
  TOVARN_TRY(listed, open_all(store, keyring));
  std::stable_sort(listed.clips.begin(), listed.clips.end(), displayed_before);
  return listed;
}

// `version` must be the one read together with the clip being changed. A newer one fetched just
// before the call would hide another writer's change and overwrite it.
Result<void> update(LocalStore& store, const Keyring& keyring, const ItemId& id, const Clip& clip,
                    std::int64_t version) {
  auto body = seal_clip(clip, keyring, id);
  if (!body) return std::unexpected(seal_error(std::move(body.error())));
  auto outcome = store.update(kNamespace, id, *body, version);
  if (!outcome) return std::unexpected(store_error(std::move(outcome.error())));
  if (std::holds_alternative<UpdateOutcome::Changed>(outcome->kind)) {
    return std::unexpected(ClipsError::Conflict{});
  }
  return {};
}

// Leaves copied_at alone, so the clip takes its place by its old time within the pinned or
// unpinned group.
Result<void> set_pinned(LocalStore& store, const Keyring& keyring, const ItemId& id, bool pinned) {
  TOVARN_TRY(found, find(store, keyring, id));
  found.clip.pinned = pinned;
  return update(store, keyring, id, found.clip, found.version);
}

// Replaces the content of a known clip, keeping its id and pin. Unlike add_or_refresh it does not
// look for another clip with the same content.
Result<void> update_collected(LocalStore& store, const Keyring& keyring, const ItemId& id,
                              ClipContent content, std::string_view device,
                              std::uint64_t copied_at) {
  TOVARN_TRY(found, find(store, keyring, id));
  found.clip.content = std::move(content);
  found.clip.copied_at = copied_at;
  found.clip.device = std::string(device);
  return update(store, keyring, id, found.clip, found.version);
}

Result<void> delete_clip(LocalStore& store, const ItemId& id) {
  auto deleted = store.delete_item(kNamespace, id);
  if (deleted) return {};
  // Told apart before the general mapping, so that deleting a clip already deleted gives Gone, as
  // find does, and not a store error.
  if (deleted.error().is<sync::SyncError::NotFound>()) return std::unexpected(ClipsError::Gone{});
  return std::unexpected(store_error(std::move(deleted.error())));
}

// Returns how many clips were deleted. Pinned clips are neither deleted nor counted against
// `keep`, and the same goes for clips that do not open, as they are missing from the listing.
Result<std::size_t> expire(LocalStore& store, const Keyring& keyring, std::int64_t now_ms,
                           MaxAge max_age, std::size_t keep) {
  const std::int64_t cutoff = cutoff_of(now_ms, age_in_ms(max_age));
  TOVARN_TRY(listed, list(store, keyring));
  std::vector<ItemId> chosen;
  std::size_t unpinned = 0;
  for (const auto& c : listed.clips) {
    if (c.clip.pinned) continue;
    // Relies on list's order, where `unpinned` is the number of unpinned clips shown before this
    // one. With keep = 2, cutoff = 1000 and times 5000, 3000, 2000 and 900, the last two go: 2000
    // by count, 900 by both tests. With keep = 10 only 900 goes. A time equal to the cutoff stays,
    // and keep = 0 chooses every unpinned clip.
    if (unpinned >= keep || signed_time(c.clip) < cutoff) chosen.push_back(c.id);
    ++unpinned;
  }
  std::size_t deleted = 0;
  for (const auto& id : chosen) {
    if (auto done = store.delete_item(kNamespace, id); !done) {
      // The first failure ends the run; the deletions before it are not undone here.
      return std::unexpected(store_error(std::move(done.error())));
    }
    ++deleted;
  }
  return deleted;
}

// Drops each recorded conflict without opening it, which is why no keyring is needed, and returns
// their number, 0 when there are none.
Result<std::size_t> settle_conflicts(LocalStore& store) {
  auto rows = store.conflicts(kNamespace);
  if (!rows) return std::unexpected(store_error(std::move(rows.error())));
  std::size_t dropped = 0;
  for (const auto& row : *rows) {
    if (auto done = store.drop_conflict(row.conflict_id); !done) {
      return std::unexpected(store_error(std::move(done.error())));
    }
    ++dropped;
  }
  return dropped;
}

}  // namespace tovarn::clips
