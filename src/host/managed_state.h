#pragma once

// Managed state: the long-lived services of the application, looked up by their type. At most one
// value per type; registering a type that is already present keeps the old value and releases the new
// one (its destructor runs, so a duplicate key holder zeroes its key). Values live until the process
// ends. Any thread may register or look up.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace cairn::host {

class StateRegistry {
 public:
  // Returns false, and releases `value`, when a value of type T is already registered.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::shared_ptr<void> dropped;  // released after the lock, so its destructor runs unlocked
    std::lock_guard lock(mutex_);
    const auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)), value);
    if (!inserted) dropped = std::move(value);
    return inserted;
  }

  // The registered value of type T, or null.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;  // guarded by mutex_
};

}  // namespace cairn::host
