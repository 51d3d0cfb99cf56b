// Filing 10 received notes into a real notes.db of 1 000 and 10 000 notes, beside its floor
// measured in the same run. The store holds no Inbox folder yet, so the search for it opens every
// note before the folder is made, as on the first filing. The floor is the bare
// XChaCha20-Poly1305 opening of the same bodies: every stored note and every received one.
// Each filing works on a fresh copy of the file (copied outside the timing), so every run finds
// the same store.

#include <benchmark/benchmark.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "must.hpp"
#include "store_files.hpp"
#include "tovarn/notes/inbox.hpp"
#include "tovarn/notes/seal.hpp"
#include "tovarn/vault/labels.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tovarn;
using bench::die;
using bench::item_id;
using bench::key_of;
using bench::must;
using sync::LocalStore;
using vault::Keyring;

constexpr int kReceived = 10;

// A note of the size people write: a heading, a few lines, two tags.
notes::Note note_number(int i) {
  notes::Note note;
  std::string text = "# Note " + std::to_string(i) + "\n";
  for (int line = 0; line < 4; ++line)
    text += "A line of the note that says something worth keeping for later.\n";
  note.text = base::SecretString(text);
  note.tags.emplace_back("work");
  note.tags.emplace_back("ideas");
  note.created = note.modified = 1712345678000 + static_cast<std::uint64_t>(i);
  return note;
}

// A folder with a notes.db of `count` private notes and 10 notes received from bob, sealed with
// the server's shared keys; removed at exit.
class Fixture {
 public:
  explicit Fixture(int count)
      : count_(count), vault_(key_of<vault::Key>(1)), shared_(key_of<vault::Key>(2)) {
    char name[] = "/tmp/tovarn-bench-XXXXXX";
    if (!::mkdtemp(name)) die("cannot make a folder for the files");
    dir_ = name;
    auto store = must(LocalStore::open(made()), "open");
    for (int i = 0; i < count; ++i) {
      auto body = must(notes::note::seal_note(note_number(i), vault_, item_id(i)), "seal");
      must(store.insert("notes", item_id(i), body), "insert");
    }
    std::vector<proto::Item> received;
    for (int i = 0; i < kReceived; ++i) {
      auto id = item_id(count + i);
      auto body = must(notes::note::seal_bytes(notes::note::encode_note(note_number(i)), shared_,
                                               id, vault::labels::kSentNoteV1),
                       "seal a sent note");
      received.push_back(proto::Item{.id = id,
                                     .rev = 1,
                                     .seq = static_cast<std::uint64_t>(i + 1),
                                     .deleted = false,
                                     .body = std::move(body),
                                     .modified = 1,
                                     .device = "bob/phone"});
    }
    must(store.apply_pulled("inbox", received, kReceived), "receive");
    must(store.checkpoint(), "checkpoint");
  }
  ~Fixture() { fs::remove_all(dir_); }

  fs::path made() const { return dir_ / "made.db"; }
  fs::path work() const { return dir_ / "work.db"; }
  int count() const { return count_; }
  const Keyring& vault() const { return vault_; }
  const Keyring& shared() const { return shared_; }

  // A fresh copy of the store as made, to file into.
  LocalStore fresh() const {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(work().string() + suffix);
    fs::copy_file(made(), work());
    return must(LocalStore::open(work()), "open the copy");
  }

 private:
  int count_;
  fs::path dir_;
  Keyring vault_;
  Keyring shared_;
};

Fixture& fixture(int count) {
  static std::map<int, std::unique_ptr<Fixture>> made;
  auto& f = made[count];
  if (!f) f = std::make_unique<Fixture>(count);
  return *f;
}

struct Parts {
  wire::Bytes ad;
  vault::Nonce nonce;
  wire::Bytes ciphertext;
  const vault::Key* key;
};

// Every body a filing opens, taken apart, so the floor pays for the cipher alone.
std::vector<Parts> parts_of(const Fixture& f) {
  auto store = must(LocalStore::open(f.made()), "open");
  std::vector<Parts> parts;
  auto add = [&](std::string_view ns, std::string_view label, const Keyring& ring) {
    for (const auto& item : must(store.list(ns), "list")) {
      auto sealed =
          must(vault::SealedItem::decode(item.id, std::span(item.body).subspan(1)), "decode");
      parts.push_back({vault::format::item_associated_data(label, item.id, sealed.generation),
                       sealed.nonce, sealed.ciphertext, ring.find(sealed.generation)});
    }
  };
  add("notes", vault::labels::kPrivateNote, f.vault());
  add("inbox", vault::labels::kSentNoteV1, f.shared());
  return parts;
}

void BM_File_BareOpens(benchmark::State& state) {
  const auto& f = fixture(static_cast<int>(state.range(0)));
  auto parts = parts_of(f);
  std::vector<std::uint8_t> plain;
  for (auto _ : state) {
    for (const auto& p : parts) {
      plain.resize(p.ciphertext.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES);
      unsigned long long n = 0;
      if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &n, nullptr, p.ciphertext.data(),
                                                     p.ciphertext.size(), p.ad.data(), p.ad.size(),
                                                     p.nonce.data(), p.key->data()) != 0) {
        state.SkipWithError("a body did not open");
        return;
      }
      benchmark::DoNotOptimize(plain.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * (f.count() + kReceived));
}

void BM_File_Received(benchmark::State& state) {
  const auto& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto store = f.fresh();
      state.ResumeTiming();
      auto filed = notes::inbox::file_received(store, f.vault(), nullptr, &f.shared());
      if (!filed || filed->filed.size() != kReceived) {
        state.SkipWithError("the filing failed");
        return;
      }
      benchmark::DoNotOptimize(filed->filed.data());
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * (f.count() + kReceived));
}

BENCHMARK(BM_File_BareOpens)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_File_Received)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
