#include "shell/permissions.hpp"

#include <gtest/gtest.h>

#include <string>

#include "lib/settings.hpp"

namespace murra::shell {
namespace {

// The main window's own rule for which pages get the microphone and camera.
TEST(Permissions, MediaForThePolicysOriginsOnlyAndNothingElseForAnyone) {
  const auto grants = main_window_definition().grants_media;
  const std::string production = production_origin();
  struct Case {
    PermissionKind kind;
    std::string url;
    bool granted;
  };
  const Case cases[] = {
      {PermissionKind::microphone, production + "/calls/42", true},
      {PermissionKind::camera, production + "/", true},
      {PermissionKind::microphone, staging_origin() + "/", true},
      {PermissionKind::camera, development_origin() + "/", true},
      {PermissionKind::microphone, "https://elsewhere.example/", false},
      {PermissionKind::microphone, production + ".elsewhere.example/", false},
      {PermissionKind::camera, production + ":8443/", false},
      {PermissionKind::microphone, "http" + production.substr(5) + "/", false},
      {PermissionKind::microphone, "", false},
      {PermissionKind::microphone, "about:blank", false},
      // A capture of the screen and every other kind: refused to our own pages as well.
      {PermissionKind::screen, production + "/", false},
      {PermissionKind::other, production + "/", false},
      {PermissionKind::other, "https://elsewhere.example/", false},
  };
  for (const auto& [kind, url, granted] : cases) {
    EXPECT_EQ(permission_granted(kind, url, grants), granted)
        << static_cast<int>(kind) << " for " << url;
  }
  // A window that names no pages grants nothing.
  EXPECT_FALSE(permission_granted(PermissionKind::microphone, production + "/", nullptr));
}

}  // namespace
}  // namespace murra::shell
