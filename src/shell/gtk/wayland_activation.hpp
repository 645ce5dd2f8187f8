#pragma once

#include <gtk/gtk.h>

#include <string>

namespace murra::shell::gtk {

// xdg-activation for a window on a Wayland display; each returns false where there is none (X11,
// or a compositor without the protocol). Main thread only.

// Brings the window forward with the token of the user's action, which another client made.
bool wayland_activate(GtkWidget* window, const std::string& token);

// Asks for the user's attention: an activation with a token of our own, which no input of the
// user's stands behind, is shown as a window that needs attention rather than raised.
bool wayland_request_attention(GtkWidget* window);

}  // namespace murra::shell::gtk
