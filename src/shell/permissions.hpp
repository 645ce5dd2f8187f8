#pragma once

#include <functional>
#include <string>

namespace murra::shell {

// What a page asks the web view for, as far as the decision goes; each backend maps its own kinds
// onto these.
enum class PermissionKind {
  microphone,
  camera,
  // A capture of the screen, a window or a tab (getDisplayMedia).
  screen,
  // Everything else: location, notifications, the clipboard, MIDI, sensors, and kinds that a
  // later web view may add.
  other,
};

// Whether a page at `page_url` is granted `kind`: the microphone and the camera for the pages
// that `grants_media` names, nothing else for any page. Asked afresh at each request.
bool permission_granted(PermissionKind kind, const std::string& page_url,
                        const std::function<bool(const std::string&)>& grants_media);

}  // namespace murra::shell
