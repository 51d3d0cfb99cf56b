// Stored clip bodies against an implementation written apart from ours (Python with PyNaCl and
// its own sqlite3), from the byte layouts alone: each side opens what the other sealed.
#include <gtest/gtest.h>

#include "clips_testing.hpp"
#include "tovarn/base/hex.hpp"

namespace tovarn::clips {
namespace {
using namespace testing;

// A clip that the peer sealed: its body and the id it chose.
struct PeerClip {
  Bytes body;
  ItemId id;
};

PeerClip peer_clip(const TempDir& dir, const std::string& name) {
  PeerClip out{read_file(dir.path() / (name + ".bin")), {}};
  std::ifstream in(dir.path() / (name + ".id"));
  std::string hex;
  in >> hex;
  EXPECT_TRUE(base::from_hex(hex, out.id.bytes)) << name << ".id: " << hex;
  return out;
}

TEST(ClipsInterop, AnotherImplementationOpensOurBodiesAndSealsItsOwn) {
  TempDir dir;
  const fs::path db = dir / "clips.db";
  const Keyring ring = keyring_of({1, 2});
  {
    CLIPS_VALUE(store, open_store(db));
    CLIPS_VALUE(id, add(store, ring, text("hello, clip"), "laptop", 1712345678000));
    (void)id;
  }
  EXPECT_EQ(sqlite3_cli(db,
                        "select hex(substr(body,1,1)), length(body) from items where "
                        "namespace='clips'"),
            "80|306\n");

  run({"/usr/bin/python3", std::string(TOVARN_TEST_DIR) + "/clips_peer.py", dir.path().string(),
       "2", base::to_hex(key_of(2).view()), "hello, clip", "1712345678000", "laptop"});

  struct Expected {
    const char* name;
    Clip clip;
  };
  Bytes png;
  for (int i = 0; i < 256; ++i) png.push_back(static_cast<std::uint8_t>(i));
  png.resize(300, 0);
  const Expected expected[] = {
      {"py_rich",
       Clip{rich("naïve café", "<p>naïve café</p>"), 1712345678901, "python-peer", true}},
      {"py_picture", Clip{picture(3, 2, png), 7, "", false}},
  };
  for (const auto& e : expected) {
    auto peer = peer_clip(dir, e.name);
    auto opened = open_clip(peer.body, ring, peer.id);
    ASSERT_TRUE(opened) << e.name << ": " << to_string(opened.error());
    EXPECT_EQ(opened->generation, 2u) << e.name;
    EXPECT_EQ(opened->clip, e.clip) << e.name;
  }
}

}  // namespace
}  // namespace tovarn::clips
