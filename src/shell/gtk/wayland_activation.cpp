#include "shell/gtk/wayland_activation.hpp"

#include <gdk/gdkwayland.h>
#include <wayland-client.h>

#include <cstring>
#include <optional>

#include "xdg-activation-v1-client-protocol.h"

namespace murra::shell::gtk {
namespace {

// Our own binding of the protocol, on a queue of our own: GDK dispatches only its default queue,
// and our round trips must not dispatch GDK's events under its feet.
struct Activation {
  wl_display* display = nullptr;
  wl_event_queue* queue = nullptr;
  xdg_activation_v1* manager = nullptr;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* activation = static_cast<Activation*>(data);
  if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0 &&
      activation->manager == nullptr) {
    activation->manager = static_cast<xdg_activation_v1*>(
        wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
  }
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

// The display's binding, made once; null without the protocol.
Activation* activation_for(wl_display* display) {
  static std::optional<Activation> bound;
  if (!bound) {
    bound.emplace();
    bound->display = display;
    bound->queue = wl_display_create_queue(display);
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), bound->queue);
    wl_registry* registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    wl_registry_add_listener(registry, &kRegistryListener, &*bound);
    wl_display_roundtrip_queue(display, bound->queue);
    wl_registry_destroy(registry);
  }
  if (bound->display != display || bound->manager == nullptr) return nullptr;
  return &*bound;
}

struct Surface {
  Activation* activation = nullptr;
  wl_surface* surface = nullptr;
};

// The window's Wayland surface and the display's binding, when it is mapped on Wayland.
std::optional<Surface> wayland_surface(GtkWidget* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr || !GDK_IS_WAYLAND_WINDOW(gdk_window)) return std::nullopt;
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  if (!GDK_IS_WAYLAND_DISPLAY(display)) return std::nullopt;
  Activation* activation = activation_for(gdk_wayland_display_get_wl_display(display));
  wl_surface* surface = gdk_wayland_window_get_wl_surface(gdk_window);
  if (activation == nullptr || surface == nullptr) return std::nullopt;
  return Surface{activation, surface};
}

void on_token_done(void* data, xdg_activation_token_v1*, const char* token) {
  *static_cast<std::optional<std::string>*>(data) = std::string(token);
}
const xdg_activation_token_v1_listener kTokenListener = {on_token_done};

}  // namespace

bool wayland_activate(GtkWidget* window, const std::string& token) {
  auto target = wayland_surface(window);
  if (!target) return false;
  xdg_activation_v1_activate(target->activation->manager, token.c_str(), target->surface);
  wl_display_flush(target->activation->display);
  return true;
}

bool wayland_request_attention(GtkWidget* window) {
  auto target = wayland_surface(window);
  if (!target) return false;
  Activation& activation = *target->activation;
  // A token with no seat and serial: the compositor grants it, but knows no input behind it.
  std::optional<std::string> token;
  xdg_activation_token_v1* request = xdg_activation_v1_get_activation_token(activation.manager);
  xdg_activation_token_v1_add_listener(request, &kTokenListener, &token);
  xdg_activation_token_v1_set_surface(request, target->surface);
  xdg_activation_token_v1_commit(request);
  // The compositor answers the commit at once; a few round trips leave room for a slow one.
  for (int tries = 0; !token && tries < 3; ++tries) {
    if (wl_display_roundtrip_queue(activation.display, activation.queue) < 0) break;
  }
  xdg_activation_token_v1_destroy(request);
  if (!token) return false;
  xdg_activation_v1_activate(activation.manager, token->c_str(), target->surface);
  wl_display_flush(activation.display);
  return true;
}

}  // namespace murra::shell::gtk
