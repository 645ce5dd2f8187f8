#include "shell/gtk/loaded_library.hpp"

#include <dlfcn.h>

namespace murra::shell::gtk {
namespace {

std::string last_error() {
  const char* text = dlerror();
  return text ? text : "no reason given";
}

}  // namespace

Result<LoadedLibrary> LoadedLibrary::open(const std::string& soname) {
  // Every function is resolved now, so that a broken library fails here and not in the middle
  // of a request; its own symbols stay out of the program's namespace.
  void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return fail(soname + " could not be loaded: " + last_error());
  return LoadedLibrary(handle, soname);
}

Result<void*> LoadedLibrary::symbol(const char* name) const {
  dlerror();
  void* found = dlsym(handle_, name);
  if (!found) return fail(soname_ + " lacks " + name + ": " + last_error());
  return found;
}

}  // namespace murra::shell::gtk
