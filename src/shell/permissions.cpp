#include "shell/permissions.hpp"

namespace murra::shell {

bool permission_granted(PermissionKind kind, const std::string& page_url,
                        const std::function<bool(const std::string&)>& grants_media) {
  switch (kind) {
    case PermissionKind::microphone:
    case PermissionKind::camera:
      // A calling app needs them, from its own pages only.
      return grants_media && grants_media(page_url);
    case PermissionKind::screen:
    case PermissionKind::other:
      break;
  }
  return false;
}

}  // namespace murra::shell
