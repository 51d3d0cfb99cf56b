/*
 * Builds a profile from a config and a data directory, asks it for two servers, and compares the
 * file sets located from each server's data directory and the common one. Paths are only computed
 * and compared, so none of these directories has to exist.
 */
#include "tovarn/pass/files.hpp"

#include <gtest/gtest.h>

#include "tovarn/client/servers.hpp"

namespace tovarn::pass {
namespace {

TEST(PassFiles, ServersShareThePairingAndDeviceFiles) {
  // As the hub's --data DIR gives it.
  const client::Profile profile("/home/u/.config/tovarn", "/srv/data");
  auto one = PassFiles::locate(profile.server("a1").data, profile.data);
  auto two = PassFiles::locate(profile.server("b2").data, profile.data);

  // The whole struct is compared, so a changed path in one field fails here; the checks below then
  // show which fields differ between a1 and b2.
  EXPECT_EQ(one, (PassFiles{
                     .db = "/srv/data/servers/a1/pass.db",
                     .generation_file = "/srv/data/servers/a1/pass.generation",
                     .browsers = "/srv/data/pass.browsers",
                     .apps = "/srv/data/pass.apps",
                     .notes_token = "/srv/data/notes.pass",
                     .device = "/srv/data/pass.device",
                     .shared_copy = "/srv/data/servers/a1/shared.copy",
                 }));
  EXPECT_NE(one.db, two.db);
  EXPECT_NE(one.generation_file, two.generation_file);
  EXPECT_NE(one.shared_copy, two.shared_copy);
  EXPECT_EQ(one.browsers, two.browsers);
  EXPECT_EQ(one.apps, two.apps);
  EXPECT_EQ(one.notes_token, two.notes_token);
  EXPECT_EQ(one.device, two.device);
}

}  // namespace
}  // namespace tovarn::pass
