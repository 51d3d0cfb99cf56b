/*
 * Tests the browser set-up on real files in a temporary folder: finding the paths from the
 * environment, writing the host manifest and the extension, telling whether both are in place, and
 * reporting what went wrong. Most tests take a BrowserInstall from the fixture, run
 * install_browser on it, and then compare the files on disk or change them and ask installed_state
 * again. The manifest and the error texts are compared whole, so a change in spacing or wording
 * fails here. Python serves as a second, independent reader of the JSON and the key.
 */
#include "tovarn/pass/install.hpp"

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "tovarn/pass/extension_files.hpp"
#include "tovarn/testing/program.hpp"
#include "tovarn/testing/test_server.hpp"

namespace tovarn::pass::install {
namespace {

namespace fs = std::filesystem;
using pass::testing::mode_of;
using pass::testing::read_text;
using pass::testing::write_text;
using tovarn::testing::run_program;

// Installed files are compared with this folder while the tests run, so it must be present then,
// not just at build time.
const fs::path kSourceExtension = fs::path(TOVARN_SOURCE_DIR) / "apps/pass/extension";

// Takes the path already quoted and escaped as JSON, so a test spells out the exact bytes it
// expects and does not lean on the escaping it checks.
std::string manifest_for(const std::string& bridge_json) {
  return "{\n"
         "  \"name\": \"dev.tovarn.pass\",\n"
         "  \"description\": \"tovarn pass: fills logins from your tovarn vault\",\n"
         "  \"path\": " +
         bridge_json +
         ",\n"
         "  \"type\": \"stdio\",\n"
         "  \"allowed_origins\": [\n"
         "    \"chrome-extension://dlabiodcbhoaopiaojocfhjpfcehnigj/\"\n"
         "  ]\n"
         "}\n";
}

// A home, a data folder and a bridge beside a program, in a temporary folder.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override { where_ = with_bridge_in("bin"); }

  // Can be called again in one test: existing folders are accepted, and the home and data folders
  // stay the same. Only the bridge differs, so two results share one manifest path. Neither
  // .config nor data is created here, which lets a test see whether the set-up made them.
  BrowserInstall with_bridge_in(const std::string& folder) {
    fs::create_directories(tmp_ / folder);
    fs::create_directories(tmp_ / "home");
    write_text(tmp_ / folder / "tovarn-pass-bridge", "#!/bin/sh\n");
    return {.config_home = tmp_ / "home/.config",
            .data_dir = tmp_ / "data",
            .bridge = tmp_ / folder / "tovarn-pass-bridge",
            .home = tmp_ / "home"};
  }

  tovarn::testing::TempDir tmp_;
  BrowserInstall where_;
};

TEST(Locate, ReadsHomeAndConfigHome) {
  const auto self = fs::read_symlink("/proc/self/exe");
  struct Case {
    std::optional<std::string> home, xdg;
    std::string config_home;  // empty: "HOME is not set"
  };
  // An empty XDG_CONFIG_HOME counts as unset, so "/h" with "" gives "/h/.config". An unset or
  // empty HOME fails even when XDG_CONFIG_HOME is "/x", because the result needs the home folder
  // itself too.
  const Case cases[] = {
      {"/h", std::nullopt, "/h/.config"}, {"/h", "", "/h/.config"}, {"/h", "/x", "/x"},
      {std::nullopt, "/x", ""},           {"", "/x", ""},
  };
  for (const auto& c : cases) {
    // Made inside the loop, so each case's variables are put back before the next case sets its
    // own, also on the continue below.
    pass::testing::ScopedEnv env({{"HOME", c.home}, {"XDG_CONFIG_HOME", c.xdg}});
    auto found = locate("/d");
    if (c.config_home.empty()) {
      ASSERT_FALSE(found);
      EXPECT_EQ(text(found.error()), "HOME is not set");
      continue;
    }
    ASSERT_TRUE(found) << text(found.error());
    // The bridge is expected beside the running program, which here is the test binary.
    EXPECT_EQ(*found, (BrowserInstall{.config_home = c.config_home,
                                      .data_dir = "/d",
                                      .bridge = self.parent_path() / "tovarn-pass-bridge",
                                      .home = *c.home}));
    EXPECT_EQ(host_manifest_path(*found), fs::path(c.config_home) /
                                              "BraveSoftware/Brave-Browser/NativeMessagingHosts" /
                                              "dev.tovarn.pass.json");
  }
}

TEST_F(InstallTest, WritesTheManifestAndTheExtensionWithTheirModes) {
  // With no mask, the modes checked below are the ones the set-up asked for. Under a mask of 022 a
  // file asked for with 0666 would show 0644.
  pass::testing::ScopedUmask no_mask(0);
  EXPECT_FALSE(installed_state(where_));
  auto report = install_browser(where_);
  ASSERT_TRUE(report) << text(report.error());
  const auto manifest = where_.config_home / "BraveSoftware/Brave-Browser/NativeMessagingHosts" /
                        "dev.tovarn.pass.json";
  EXPECT_EQ(report->manifest, manifest);
  EXPECT_EQ(report->extension_dir, where_.data_dir / "brave-extension");
  EXPECT_FALSE(report->flatpak);
  EXPECT_EQ(read_text(manifest), manifest_for("\"" + where_.bridge.string() + "\""));
  EXPECT_TRUE(installed_state(where_));

  // Another JSON reader takes it, and reads the same path back.
  const auto parsed = run_program(
      {"/usr/bin/python3", "-c",
       "import json,sys; print(json.load(open(sys.argv[1]))['path'], end='')", manifest});
  EXPECT_TRUE(parsed.exited_zero);
  EXPECT_EQ(parsed.text, where_.bridge.string());

  // Climbs from NativeMessagingHosts through Brave-Browser and BraveSoftware to .config, the four
  // folders the set-up had to create, and stops before the home folder, which the fixture made.
  for (auto folder = manifest.parent_path(); folder != tmp_.path() / "home";
       folder = folder.parent_path()) {
    EXPECT_EQ(mode_of(folder), 0755u) << folder;
  }
  EXPECT_EQ(mode_of(manifest), 0666u);
  EXPECT_EQ(mode_of(report->extension_dir), 0755u);

  // The thirteen files, each byte for byte as in the source folder.
  std::set<std::string> written, names;
  for (const auto& e : fs::directory_iterator(report->extension_dir)) {
    written.insert(e.path().filename());
    EXPECT_EQ(mode_of(e.path()), 0666u) << e.path();
    EXPECT_EQ(read_text(e.path()), read_text(kSourceExtension / e.path().filename())) << e.path();
  }
  for (const auto& file : EXTENSION_FILES) names.insert(std::string(file.name));
  // A fixed count, because a file dropped from EXTENSION_FILES could vanish from both sets and
  // leave them equal.
  EXPECT_EQ(written.size(), 13u);
  EXPECT_EQ(written, names);
}

TEST_F(InstallTest, ASecondRunWritesTheSameBytesAndLeavesOtherFiles) {
  ASSERT_TRUE(install_browser(where_));
  const auto manifest = host_manifest_path(where_);
  const auto extension = where_.data_dir / "brave-extension";
  // popup.js is one of the set-up's own files and must be restored; mine.txt is not and must
  // survive.
  write_text(extension / "popup.js", "changed");
  write_text(extension / "mine.txt", "kept");
  const auto before = read_text(manifest);
  ASSERT_TRUE(install_browser(where_));
  EXPECT_EQ(read_text(manifest), before);
  EXPECT_EQ(read_text(extension / "popup.js"), read_text(kSourceExtension / "popup.js"));
  EXPECT_EQ(read_text(extension / "mine.txt"), "kept");
}

TEST(ExtensionFiles, InTheirOrderAndTheIdComesFromTheKey) {
  const std::vector<std::string> order = {
      "manifest.json",    "background.js", "common.js",   "content.js", "passkey.js",
      "passkey-relay.js", "popup.html",    "popup.css",   "popup.js",   "icon-16.png",
      "icon-32.png",      "icon-48.png",   "icon-128.png"};
  // Must end the test on a mismatch, since the loop indexes EXTENSION_FILES by the length of the
  // expected list.
  ASSERT_EQ(EXTENSION_FILES.size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(EXTENSION_FILES[i].name, order[i]);
    EXPECT_FALSE(EXTENSION_FILES[i].bytes.empty()) << order[i];
  }
  // The id a Chromium browser gives an unpacked extension with a `key`: SHA-256 of the DER key,
  // its first 32 hex digits written with the letters a to p.
  const auto id =
      run_program({"/usr/bin/python3", "-c",
                   "import json,sys,base64,hashlib; k=json.load(open(sys.argv[1]))['key']; "
                   "print(''.join(chr(97+int(c,16)) for c in "
                   "hashlib.sha256(base64.b64decode(k)).hexdigest()[:32]), end='')",
                   (kSourceExtension / "manifest.json").string()});
  ASSERT_TRUE(id.exited_zero) << id.text;
  // Fails when the key in the manifest changes without the constant, as the browser would then
  // give the extension a different id.
  EXPECT_EQ(id.text, kExtensionId);
}

TEST_F(InstallTest, AMissingBridgeWritesNothing) {
  // First a path with nothing there, then a folder, which counts as missing too. On the second
  // round the remove finds nothing, which is not an error.
  for (auto bridge : {where_.bridge.string(), (tmp_ / "bin").string()}) {
    fs::remove(where_.bridge);
    auto install = where_;
    install.bridge = bridge;
    auto report = install_browser(install);
    ASSERT_FALSE(report);
    EXPECT_EQ(text(report.error()),
              bridge + " is missing; it is built and installed with tovarn-pass");
    // The bridge is checked before anything is created, so not even the empty folders appear.
    EXPECT_FALSE(fs::exists(where_.config_home));
    EXPECT_FALSE(fs::exists(where_.data_dir));
  }
}

TEST_F(InstallTest, ABridgePathThatIsNotUtf8IsRefused) {
  ASSERT_TRUE(install_browser(where_));
  // The byte 0xff never occurs in UTF-8. Linux accepts it in a folder name, but a JSON manifest
  // cannot carry it as it is.
  const auto other = with_bridge_in("bin\xff");
  auto report = install_browser(other);
  ASSERT_FALSE(report);
  EXPECT_EQ(text(report.error()), "path contains invalid UTF-8 characters");
  // Nothing was rewritten: the manifest still names the first bridge.
  EXPECT_TRUE(installed_state(where_));
  // Both installs look at the same manifest on disk; they differ only in the bridge it is compared
  // with.
  EXPECT_FALSE(installed_state(other));
}

TEST_F(InstallTest, APathWithQuotesAndBackslashesIsEscapedAndReadBack) {
  const auto odd = with_bridge_in("a \"b\\c é");
  ASSERT_TRUE(install_browser(odd));
  EXPECT_EQ(
      read_text(host_manifest_path(odd)),
      manifest_for("\"" + (tmp_.path() / "a \\\"b\\\\c é/tovarn-pass-bridge").string() + "\""));
  EXPECT_TRUE(installed_state(odd));
}

TEST_F(InstallTest, InstalledStateReadsThePathAndTheExtensionManifest) {
  const auto manifest = host_manifest_path(where_);
  const auto extension_manifest = where_.data_dir / "brave-extension/manifest.json";
  // Quoted without escaping, which holds as long as the temporary folder's path has no quote or
  // backslash.
  const std::string bridge = "\"" + where_.bridge.string() + "\"";
  struct Case {
    const char* what;
    std::function<void()> change;
    bool installed;
  };
  // Each change is made to a fresh, complete install, so it alone decides the answer. White space
  // may follow the JSON value but nothing else may, and keys other than path are not needed. The
  // 200000 open brackets would exhaust the stack of a reader that recurses without a limit. The
  // last two cases leave the host manifest right and show that the extension's manifest.json must
  // be a file as well.
  const Case cases[] = {
      {"as written", [] {}, true},
      {"white space after the value",
       [&] { write_text(manifest, manifest_for(bridge) + " \t\r\n"); }, true},
      {"only the path compared", [&] { write_text(manifest, "{\"path\": " + bridge + "}"); }, true},
      {"no manifest", [&] { fs::remove(manifest); }, false},
      {"another bridge",
       [&] { write_text(manifest, manifest_for("\"/elsewhere/tovarn-pass-bridge\"")); }, false},
      {"text after the value", [&] { write_text(manifest, manifest_for(bridge) + "x"); }, false},
      {"a second value", [&] { write_text(manifest, manifest_for(bridge) + "{}"); }, false},
      {"path a number", [&] { write_text(manifest, "{\"path\": 7}"); }, false},
      {"not an object", [&] { write_text(manifest, "[" + bridge + "]"); }, false},
      {"not JSON", [&] { write_text(manifest, "\xff"); }, false},
      {"deeply nested", [&] { write_text(manifest, std::string(200000, '[')); }, false},
      {"manifest a folder",
       [&] {
         // The file has to go first, since a folder cannot be created under a name that a file
         // holds.
         fs::remove(manifest);
         fs::create_directory(manifest);
       },
       false},
      {"extension manifest gone", [&] { fs::remove(extension_manifest); }, false},
      {"extension manifest a folder",
       [&] {
         fs::remove(extension_manifest);
         fs::create_directory(extension_manifest);
       },
       false},
  };
  for (const auto& c : cases) {
    // Starts each case from nothing. A folder left in the manifest's place would make the next
    // install fail.
    fs::remove_all(where_.config_home);
    fs::remove_all(where_.data_dir);
    ASSERT_TRUE(install_browser(where_));
    c.change();
    EXPECT_EQ(installed_state(where_), c.installed) << c.what;
  }
  // A new set-up makes a manifest written from elsewhere right again.
  fs::remove_all(where_.data_dir);
  // write_text makes no folders; this works because the last case left the host manifest's folder
  // in place.
  write_text(manifest, manifest_for("\"/elsewhere/tovarn-pass-bridge\""));
  ASSERT_TRUE(install_browser(where_));
  EXPECT_TRUE(installed_state(where_));
}

TEST_F(InstallTest, AFlatpakBraveIsReported) {
  struct Case {
    const char* what;
    std::function<void()> make;
    bool flatpak;
  };
  const auto marker = where_.home / ".var/app/com.brave.Browser";
  // Whatever exists at the marker counts, file or folder. Links are followed, so one that leads
  // nowhere counts as no Flatpak.
  const Case cases[] = {
      {"none", [] {}, false},
      {"a folder", [&] { fs::create_directories(marker); }, true},
      {"a file", [&] { write_text(marker, ""); }, true},
      {"a dangling link", [&] { fs::create_symlink(tmp_ / "nowhere", marker); }, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(where_.home / ".var");
    // Made for every case, so that "none" lacks only the last part of the path and the others have
    // a folder to write in.
    fs::create_directories(marker.parent_path());
    c.make();
    EXPECT_EQ(is_flatpak_brave(where_), c.flatpak) << c.what;
    auto report = install_browser(where_);
    // Finding a Flatpak is only reported; the set-up still succeeds.
    ASSERT_TRUE(report);
    EXPECT_EQ(report->flatpak, c.flatpak) << c.what;
  }
}

TEST_F(InstallTest, TheFirstFailureEndsTheSetUpAndKeepsWhatWasWritten) {
  const auto manifest = host_manifest_path(where_);
  const auto extension = where_.data_dir / "brave-extension";
  struct Case {
    const char* what;
    std::function<void()> block;
    std::string error;
    bool manifest_written;
  };
  // The cases follow the order of the set-up: the manifest's folder, the manifest, the extension's
  // folder, then its files. The first three stop before the manifest is written, the last two
  // after it. A file in the place of the last folder gives "File exists", one higher up gives "Not
  // a directory", and both messages name the full folder asked for, not the part in the way.
  const Case cases[] = {
      {"the folder a file",
       [&] {
         fs::create_directories(manifest.parent_path().parent_path());
         write_text(manifest.parent_path(), "");
       },
       "creating " + manifest.parent_path().string() + ": File exists", false},
      {"below a file", [&] { write_text(where_.config_home, ""); },
       "creating " + manifest.parent_path().string() + ": Not a directory", false},
      {"manifest a folder", [&] { fs::create_directories(manifest); },
       "writing " + manifest.string() + ": Is a directory", false},
      {"data folder a file", [&] { write_text(where_.data_dir, ""); },
       "creating " + extension.string() + ": Not a directory", true},
      {"one file a folder", [&] { fs::create_directories(extension / "popup.js"); },
       "writing " + (extension / "popup.js").string() + ": Is a directory", true},
  };
  for (const auto& c : cases) {
    fs::remove_all(where_.home / ".config");
    fs::remove_all(where_.data_dir);
    c.block();
    auto report = install_browser(where_);
    ASSERT_FALSE(report) << c.what;
    EXPECT_EQ(text(report.error()), c.error) << c.what;
    // Asks for a regular file because in the third case a folder stands at the manifest's path,
    // which must not count as written.
    EXPECT_EQ(fs::is_regular_file(manifest), c.manifest_written) << c.what;
  }
  // The files before the one that failed stay.
  EXPECT_TRUE(fs::exists(extension / "popup.css"));
  // Rests on the popup.js case being the last one run and on the order of EXTENSION_FILES, where
  // popup.css comes before popup.js and icon-16.png after it. A new case belongs above that one.
  EXPECT_FALSE(fs::exists(extension / "icon-16.png"));
}

TEST(InstallUnprivileged, AFolderThatMayNotBeWrittenIsReported) {
  // Tests whether there is an answer, not whether it is true: a failed child run has already been
  // recorded as a failure. The child itself gets nullopt and goes on to the body.
  if (auto passed = pass::testing::rerun_unprivileged()) return;
  tovarn::testing::TempDir tmp;
  fs::create_directories(tmp / "bin");
  write_text(tmp / "bin/tovarn-pass-bridge", "");
  fs::create_directories(tmp / "home/.config");
  // Takes the write bit from the owner too, so even the user who made the folder cannot create
  // BraveSoftware in it. This comes after everything that has to be created under home.
  fs::permissions(tmp / "home/.config", fs::perms(0555));
  const BrowserInstall install{.config_home = tmp / "home/.config",
                               .data_dir = tmp / "data",
                               .bridge = tmp / "bin/tovarn-pass-bridge",
                               .home = tmp / "home"};
  auto report = install_browser(install);
  ASSERT_FALSE(report);
  EXPECT_EQ(text(report.error()),
            "creating " +
                (tmp / "home/.config/BraveSoftware/Brave-Browser/NativeMessagingHosts").string() +
                ": Permission denied");
  // The system's error code must still be readable beneath the added text, so callers need not
  // compare wording.
  EXPECT_EQ(code(report.error()), std::errc::permission_denied);
}

}  // namespace
}  // namespace tovarn::pass::install
