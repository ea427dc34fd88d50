// StateRegistry: application-wide values keyed by their type.
//
// The first value registered for a type stays; a later one is discarded. Looking up a type that
// was never registered is a programming error and ends the process. The registry's lock is held
// only while the map is read or changed, never while a value is used.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace quillmar::shell {

[[noreturn]] void die_unmanaged_state(std::string_view type_name);

class StateRegistry {
 public:
  // Constructs a T from `args` and keeps it unless a T is present already. True if it was kept.
  template <class T, class... Args>
  bool manage(Args&&... args) {
    auto value = std::make_shared<T>(std::forward<Args>(args)...);
    std::lock_guard lock(mutex_);
    return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  template <class T>
  T* try_get() {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  template <class T>
  T& get() {
    T* value = try_get<T>();
    if (value == nullptr) die_unmanaged_state(typeid(T).name());
    return *value;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace quillmar::shell
