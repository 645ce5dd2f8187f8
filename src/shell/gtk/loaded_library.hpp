#pragma once

#include <map>
#include <mutex>
#include <string>

#include "shell/error.hpp"

namespace murra::shell::gtk {

// A shared library opened at its first use instead of at exec, for a feature that a start does
// not need. It is never unloaded: its functions may be running on any thread, and libraries
// leave handlers behind that an unload would leave dangling.
class LoadedLibrary {
 public:
  // Fails with "<soname> could not be loaded: <the loader's reason>".
  static Result<LoadedLibrary> open(const std::string& soname);

  const std::string& soname() const { return soname_; }

  // Sets each slot to the function of the name that follows it; fails naming the first missing.
  template <class F, class... Rest>
  Result<void> bind(F*& slot, const char* name, Rest&&... rest) const {
    auto found = symbol(name);
    if (!found) return std::unexpected(found.error());
    slot = reinterpret_cast<F*>(*found);
    if constexpr (sizeof...(rest) > 0) {
      return bind(std::forward<Rest>(rest)...);
    } else {
      return {};
    }
  }

 private:
  LoadedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  Result<void*> symbol(const char* name) const;

  void* handle_;
  std::string soname_;
};

// The table that `load` makes from `soname`, made once per process and name whichever thread
// asks first; a failure is kept too, so every use reports the same reason.
template <class Api>
const Result<Api>& load_once(const std::string& soname,
                             Result<Api> (*load)(const LoadedLibrary& library)) {
  static std::mutex lock;
  static std::map<std::string, Result<Api>> loaded;
  std::lock_guard guard(lock);
  auto found = loaded.find(soname);
  if (found == loaded.end()) {
    auto library = LoadedLibrary::open(soname);
    Result<Api> api = library ? load(*library) : std::unexpected(library.error());
    found = loaded.emplace(soname, std::move(api)).first;
  }
  return found->second;
}

}  // namespace murra::shell::gtk
