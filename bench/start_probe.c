// Where a web view window's start goes before its page's network work: preloaded into the program
// or a floor (LD_PRELOAD), it writes to standard error when each process of the tree starts and
// how long the calls that come before the first load take, in ms since the process began. The
// process's start is the kernel's (one clock tick, 10 ms); the spans between lines are exact.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec at;
  clock_gettime(CLOCK_BOOTTIME, &at);
  return (double)at.tv_sec * 1e3 + (double)at.tv_nsec / 1e6;
}

static double started_ms = -1;

// Field 22 of /proc/self/stat: the start in clock ticks since boot.
static double since_start(void) {
  if (started_ms < 0) {
    char line[4096] = "";
    FILE* file = fopen("/proc/self/stat", "r");
    if (file != NULL) {
      if (fgets(line, sizeof line, file) == NULL) line[0] = '\0';
      fclose(file);
    }
    const char* field = strrchr(line, ')');
    unsigned long long ticks = 0;
    for (int index = 2; field != NULL && index < 22; ++index) field = strchr(field + 1, ' ');
    if (field != NULL) ticks = strtoull(field + 1, NULL, 10);
    started_ms = (double)ticks * 1e3 / (double)sysconf(_SC_CLK_TCK);
  }
  return now_ms() - started_ms;
}

static void note(const char* name, double from) {
  fprintf(stderr, "start-probe %d %s %.1f..%.1f\n", (int)getpid(), name, from, since_start());
}

static void* next(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == NULL) abort();
  return found;
}

__attribute__((constructor)) static void loaded(void) {
  note("libraries-loaded", since_start());
}

int gtk_init_check(int* argc, char*** argv) {
  static int (*real)(int*, char***);
  if (real == NULL) real = (int (*)(int*, char***))next(__func__);
  const double from = since_start();
  const int done = real(argc, argv);
  note(__func__, from);
  return done;
}

void gtk_init(int* argc, char*** argv) {
  static void (*real)(int*, char***);
  if (real == NULL) real = (void (*)(int*, char***))next(__func__);
  const double from = since_start();
  real(argc, argv);
  note(__func__, from);
}

void* gtk_settings_get_default(void) {
  static void* (*real)(void);
  static int first = 1;
  if (real == NULL) real = (void* (*)(void))next(__func__);
  const double from = since_start();
  void* settings = real();
  // Only the first makes the settings and parses the theme.
  if (first) note("gtk_settings_get_default (first)", from);
  first = 0;
  return settings;
}

void* webkit_settings_new(void) {
  static void* (*real)(void);
  if (real == NULL) real = (void* (*)(void))next(__func__);
  const double from = since_start();
  void* settings = real();
  note(__func__, from);
  return settings;
}

// The floor's view; the program makes its own with g_object_new, which is not followed here.
void* webkit_web_view_new_with_user_content_manager(void* content) {
  static void* (*real)(void*);
  if (real == NULL) real = (void* (*)(void*))next(__func__);
  const double from = since_start();
  void* view = real(content);
  note(__func__, from);
  return view;
}

void webkit_web_view_load_uri(void* view, const char* uri) {
  static void (*real)(void*, const char*);
  if (real == NULL) real = (void (*)(void*, const char*))next(__func__);
  const double from = since_start();
  real(view, uri);
  note(__func__, from);
}

// Each process that draws sets up its OpenGL display (EGL, software where the machine has no
// GPU), the web process its fonts.
unsigned eglInitialize(void* display, int* major, int* minor) {
  static unsigned (*real)(void*, int*, int*);
  if (real == NULL) real = (unsigned (*)(void*, int*, int*))next(__func__);
  const double from = since_start();
  const unsigned done = real(display, major, minor);
  note(__func__, from);
  return done;
}

void* FcInitLoadConfigAndFonts(void) {
  static void* (*real)(void);
  if (real == NULL) real = (void* (*)(void))next(__func__);
  const double from = since_start();
  void* config = real();
  note(__func__, from);
  return config;
}
