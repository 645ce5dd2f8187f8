/*
 * Small helpers that put GLib's C conventions, such as caller-freed strings, errors and counted
 * references, into C++ values that clean up after themselves.
 */
#pragma once

#include <glib-object.h>
#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "shell/xdg_dirs.hpp"

namespace murra::shell::gtk {

// GLib would take a relative XDG variable as it is, under the working folder.
inline Result<std::filesystem::path> user_dir(const char* variable,
                                              std::string_view default_under_home) {
  return xdg_base_dir(std::getenv(variable), g_get_home_dir(), default_under_home);
}

// The message of a GError, which is freed.
inline std::string take_error(GError* error) {
  if (error == nullptr) return "unknown error";
  std::string text = error->message;
  g_error_free(error);
  return text;
}

// The arguments pass through C varargs, so a string must be given as const char*, not as
// std::string.
template <class... Args>
std::string printf_string(const char* format, Args... args) {
  gchar* text = g_strdup_printf(format, args...);
  std::string result = text;
  g_free(text);
  return result;
}

// Owns one file descriptor and closes it; a negative value means none, as 0 is a valid descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    // Moving onto itself keeps the descriptor: with fd_ at 7, the exchange leaves -1, so reset
    // closes nothing and stores 7 again.
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Holds one reference to a GObject.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over the caller's reference without adding one; a borrowed pointer needs g_object_ref
  // first.
  explicit Ref(T* adopted) : object_(adopted) {}
  Ref(const Ref& other) : object_(other.object_) {
    if (object_) g_object_ref(object_);
  }
  // The parameter is already a copy, so after the swap its destructor releases the old object.
  Ref& operator=(Ref other) {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() {
    if (object_) g_object_unref(object_);
  }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

}  // namespace murra::shell::gtk
