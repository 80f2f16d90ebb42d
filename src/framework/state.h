// Managed state: one object of each kind for the life of the application,
// looked up by type by the commands that name it.
#pragma once

#include <memory>
#include <typeindex>
#include <unordered_map>

namespace qv {

class StateRegistry {
 public:
  // Keeps the first object registered for a type, like the host it replaces.
  template <class T>
  void manage(std::shared_ptr<T> object) {
    objects_.try_emplace(std::type_index(typeid(T)), std::move(object));
  }
  template <class T>
  T* get() const {
    auto it = objects_.find(std::type_index(typeid(T)));
    return it == objects_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace qv
