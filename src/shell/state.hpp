#pragma once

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

  template <class T>
  std::shared_ptr<T> get() const {
    auto found = items_.find(std::type_index(typeid(T)));
    if (found == items_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> items_;
};

}  // namespace murra::shell
