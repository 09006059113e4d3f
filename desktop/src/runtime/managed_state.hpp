#pragma once
// Shared objects that commands obtain by type (the framework's managed-state store).

#include <memory>
#include <typeindex>
#include <unordered_map>

namespace vyk::runtime {

class ManagedState {
  public:
    template <typename T>
    void manage(std::shared_ptr<T> value) {
        values_[std::type_index(typeid(T))] = std::move(value);
    }

    // The managed object of that type, or null when none was registered.
    template <typename T>
    std::shared_ptr<T> get() const {
        auto it = values_.find(std::type_index(typeid(T)));
        if (it == values_.end()) {
            return nullptr;
        }
        return std::static_pointer_cast<T>(it->second);
    }

  private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace vyk::runtime
