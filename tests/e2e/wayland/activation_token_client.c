// Stands in for the user's own action on a headless compositor: maps a small window, waits for a
// key press (sent with a virtual keyboard), asks for an activation token with that key's serial
// and prints it on one line. It says "mapped" once its window is, and "keyboard" once a keyboard
// has entered it, so that the test types only when the key can arrive. It keeps its window until
// standard input closes, so that it stays the focused window the test means.
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include "xdg-activation-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

// These globals carry what the listener callbacks learn over to main. Callbacks run inside
// wl_display_roundtrip or wl_display_dispatch on the one thread, so plain ints serve as flags and
// no locking is needed.
static struct wl_compositor* compositor;
static struct wl_shm* shm;
static struct wl_seat* seat;
static struct wl_keyboard* keyboard;
static struct xdg_wm_base* wm_base;
static struct xdg_activation_v1* activation;
static struct wl_surface* surface;
static int configured;
// Meaningful once have_key is 1; main reads it after that.
static uint32_t key_serial;
static int have_key;
static int have_token;

static void on_ping(void* data, struct xdg_wm_base* base, uint32_t serial) {
  (void)data;
  // The pong echoes the ping's serial. A client that leaves pings unanswered may be treated as
  // hung.
  xdg_wm_base_pong(base, serial);
}
static const struct xdg_wm_base_listener wm_base_listener = {on_ping};

static void on_surface_configure(void* data, struct xdg_surface* xdg, uint32_t serial) {
  (void)data;
  // The acknowledgement has to come before the commit that carries the first buffer, so main waits
  // for the flag set here before it attaches one.
  xdg_surface_ack_configure(xdg, serial);
  configured = 1;
}
static const struct xdg_surface_listener surface_listener = {on_surface_configure};

// The suggested size is ignored; the window keeps the size of the buffer main attaches.
static void on_top_configure(void* d, struct xdg_toplevel* t, int32_t w, int32_t h,
                             struct wl_array* s) {
  (void)d, (void)t, (void)w, (void)h, (void)s;
}
static void on_top_close(void* d, struct xdg_toplevel* t) {
  (void)d, (void)t;
}
// The two NULL slots belong to events of later xdg_wm_base versions. The global is bound at
// version 1, so the compositor does not send them.
static const struct xdg_toplevel_listener toplevel_listener = {on_top_configure, on_top_close, NULL,
                                                               NULL};

static void on_keymap(void* d, struct wl_keyboard* k, uint32_t f, int32_t fd, uint32_t s) {
  (void)d, (void)k, (void)f, (void)s;
  // The descriptor belongs to the client once it arrives. Keys are not translated here, so it is
  // closed unread; otherwise each keymap event would leak one.
  close(fd);
}
// Latch that keeps "keyboard" to a single line even if focus leaves and returns or the keyboard is
// replaced.
static int entered;
static void on_enter(void* d, struct wl_keyboard* k, uint32_t serial, struct wl_surface* s,
                     struct wl_array* keys) {
  (void)d, (void)k, (void)serial, (void)s, (void)keys;
  if (!entered) {
    entered = 1;
    printf("keyboard\n");
    fflush(stdout);
  }
}
static void on_leave(void* d, struct wl_keyboard* k, uint32_t serial, struct wl_surface* s) {
  (void)d, (void)k, (void)serial, (void)s;
}
static void on_key(void* d, struct wl_keyboard* k, uint32_t serial, uint32_t time, uint32_t key,
                   uint32_t state) {
  (void)d, (void)k, (void)time, (void)key;
  // Only the first press counts. A press with serial 41, its release with 42 and another press
  // with 43 leave key_serial at 41.
  if (state == WL_KEYBOARD_KEY_STATE_PRESSED && !have_key) {
    key_serial = serial;
    have_key = 1;
  }
}
static void on_modifiers(void* d, struct wl_keyboard* k, uint32_t serial, uint32_t a, uint32_t b,
                         uint32_t c, uint32_t g) {
  (void)d, (void)k, (void)serial, (void)a, (void)b, (void)c, (void)g;
}
static void on_repeat(void* d, struct wl_keyboard* k, int32_t r, int32_t delay) {
  (void)d, (void)k, (void)r, (void)delay;
}
static const struct wl_keyboard_listener keyboard_listener = {on_keymap, on_enter,     on_leave,
                                                              on_key,    on_modifiers, on_repeat};

static void on_capabilities(void* d, struct wl_seat* s, uint32_t caps) {
  (void)d;
  // With no input devices the seat has a keyboard only while a virtual one exists.
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && keyboard == NULL) {
    // The NULL check above keeps a repeated capabilities event from creating a second keyboard
    // object with a second set of callbacks.
    keyboard = wl_seat_get_keyboard(s);
    wl_keyboard_add_listener(keyboard, &keyboard_listener, NULL);
  } else if (!(caps & WL_SEAT_CAPABILITY_KEYBOARD) && keyboard != NULL) {
    // Clearing the pointer lets a later virtual keyboard get a fresh object. Plain destroy is used
    // because the release request does not exist at seat version 1.
    wl_keyboard_destroy(keyboard);
    keyboard = NULL;
  }
}
static void on_seat_name(void* d, struct wl_seat* s, const char* name) {
  (void)d, (void)s, (void)name;
}
static const struct wl_seat_listener seat_listener = {on_capabilities, on_seat_name};

// Binds each needed global as the registry announces it; one that is absent stays NULL, which main
// checks after its roundtrip. The low versions also limit which events can arrive: at seat version
// 1 there is no seat name and no key repeat event, so those handlers are mere fillers.
static void on_global(void* d, struct wl_registry* registry, uint32_t name, const char* interface,
                      uint32_t version) {
  (void)d, (void)version;
  if (strcmp(interface, wl_compositor_interface.name) == 0) {
    compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 4);
  } else if (strcmp(interface, wl_shm_interface.name) == 0) {
    shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
  } else if (strcmp(interface, wl_seat_interface.name) == 0 && seat == NULL) {
    seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    // The first seat wins. The listener is attached right after the bind, before the seat's
    // capabilities event can be dispatched.
    wl_seat_add_listener(seat, &seat_listener, NULL);
  } else if (strcmp(interface, xdg_wm_base_interface.name) == 0) {
    wm_base = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
    xdg_wm_base_add_listener(wm_base, &wm_base_listener, NULL);
  } else if (strcmp(interface, xdg_activation_v1_interface.name) == 0) {
    activation = wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1);
  }
}
static void on_global_remove(void* d, struct wl_registry* r, uint32_t name) {
  (void)d, (void)r, (void)name;
}
static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

static void on_done(void* d, struct xdg_activation_token_v1* token, const char* text) {
  (void)d, (void)token;
  printf("%s\n", text);
  // Standard output is fully buffered when it is a pipe, so without the flush the reader would
  // wait for a line that is still in this process.
  fflush(stdout);
  have_token = 1;
}
static const struct xdg_activation_token_v1_listener token_listener = {on_done};

// Makes a plain grey shared-memory buffer at 4 bytes a pixel: 64 by 64 gives a stride of 256 and a
// size of 16384 bytes. Returns NULL if the memory cannot be had.
static struct wl_buffer* make_buffer(int width, int height) {
  int stride = width * 4, size = stride * height;
  int fd = memfd_create("activation-client", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, size) != 0) return NULL;
  void* pixels = mmap(NULL, (size_t)size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) return NULL;
  memset(pixels, 0x80, (size_t)size);
  // The pixels live in the memfd, not in this mapping, so the compositor still sees them.
  munmap(pixels, (size_t)size);
  struct wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
  struct wl_buffer* buffer =
      wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
  // The buffer keeps the pool's memory alive, and libwayland duplicated the descriptor when the
  // request was made, so both can go now.
  wl_shm_pool_destroy(pool);
  close(fd);
  return buffer;
}

// Returns 1 so that main can end with "return fail(...)". The message goes to standard error,
// leaving standard output to the lines the test reads.
static int fail(const char* what) {
  fprintf(stderr, "activation-token-client: %s\n", what);
  return 1;
}

int main(void) {
  struct wl_display* display = wl_display_connect(NULL);
  if (display == NULL) return fail("no Wayland display");
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  // One roundtrip is enough for all globals present at the start to have been announced and bound.
  wl_display_roundtrip(display);
  if (!compositor || !shm || !seat || !wm_base || !activation)
    return fail("the compositor lacks a global this client needs");

  surface = wl_compositor_create_surface(compositor);
  struct xdg_surface* xdg = xdg_wm_base_get_xdg_surface(wm_base, surface);
  xdg_surface_add_listener(xdg, &surface_listener, NULL);
  struct xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdg);
  xdg_toplevel_add_listener(toplevel, &toplevel_listener, NULL);
  xdg_toplevel_set_title(toplevel, "activation-token-client");
  xdg_toplevel_set_app_id(toplevel, "activation-token-client");
  // This commit has no buffer on purpose: it asks for the first configure event, and attaching a
  // buffer before that event is a protocol error.
  wl_surface_commit(surface);
  while (!configured)
    if (wl_display_dispatch(display) < 0) return fail("lost the display");
  struct wl_buffer* buffer = make_buffer(64, 64);
  if (buffer == NULL) return fail("no buffer");
  wl_surface_attach(surface, buffer, 0, 0);
  wl_surface_commit(surface);
  // Waits until the compositor has handled the commit, so "mapped" is not printed while the buffer
  // is still on its way.
  wl_display_roundtrip(display);
  // Mapped: the test may now type.
  printf("mapped\n");
  fflush(stdout);

  while (!have_key)
    if (wl_display_dispatch(display) < 0) return fail("lost the display");
  struct xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(activation);
  xdg_activation_token_v1_add_listener(token, &token_listener, NULL);
  // Serial, seat and surface tie the request to the key press and the focused window. They must be
  // set before the commit, after which the token object accepts no more settings.
  xdg_activation_token_v1_set_serial(token, key_serial, seat);
  xdg_activation_token_v1_set_surface(token, surface);
  xdg_activation_token_v1_commit(token);
  while (!have_token)
    if (wl_display_dispatch(display) < 0) return fail("lost the display");

  // Serve the display until the test closes standard input.
  struct pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {0, POLLIN, 0}};
  while (1) {
    // Requests such as a pong wait in a client-side buffer; they must be sent before poll sleeps
    // with no time limit.
    wl_display_flush(display);
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    // Closing the other end raises POLLHUP, not necessarily POLLIN, so any event counts. Input
    // that arrives also ends the wait.
    if (fds[1].revents) break;
    if (fds[0].revents & POLLIN) {
      if (wl_display_dispatch(display) < 0) break;
    } else if (fds[0].revents) {
      // An error or hang-up with nothing left to read means the compositor is gone.
      break;
    }
  }
  return 0;
}
