#pragma once

#include <cstdlib>
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace murra::shell {

// The application's shared state: one object per type, created during assembly and found by its
// type for the rest of the run.
class StateMap {
 public:
  template <class T>
  void put(std::shared_ptr<T> value) {
    items_[std::type_index(typeid(T))] = std::move(value);
  }

  // A type that was never put is a fault of the assembly, which checks for it at start-up.
  template <class T>
  T& get() const {
    auto found = items_.find(std::type_index(typeid(T)));
    if (found == items_.end() || !found->second) std::abort();
    return *static_cast<T*>(found->second.get());
  }

  template <class T>
  bool contains() const {
    auto found = items_.find(std::type_index(typeid(T)));
    return found != items_.end() && found->second;
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> items_;
};

}  // namespace murra::shell
