/*
 * Starts a real server and checks its announced details, the admin command, and that its key
 * survives a SIGKILL and restart.
 */
#include "tovarn/testing/test_server.hpp"

#include <gtest/gtest.h>

namespace tovarn::testing {
namespace {

TEST(TestServer, StartsAnswersAdminAndKeepsItsKeyAcrossRestarts) {
  TestServer server({.invites = {"alice:admin"}});
  EXPECT_EQ(server.address().rfind("127.0.0.1:", 0), 0u);
  EXPECT_EQ(server.public_key().size(), 64u);
  EXPECT_FALSE(server.invite().empty());
  auto key = server.admin({"key"});
  ASSERT_TRUE(key);
  EXPECT_NE(key->find(server.public_key()), std::string::npos);
  // `auto` makes a copy; a reference would follow the restart and compare the new key with itself.
  auto before = server.public_key();
  server.restart(/*hard=*/true);
  EXPECT_EQ(server.public_key(), before);
  EXPECT_FALSE(server.admin({"no-such-command"}));
}

}  // namespace
}  // namespace tovarn::testing
