#pragma once
// The process's shared objects: registered once by type at start-up and looked
// up by type for the rest of the run. Objects are never destroyed before exit.
// Beside them, the seams: per type, the functions one area reaches in others,
// filled by the program's wiring (app/wiring.cpp) or by a test.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace vantrel::app {

/// Stops the process with the type's name; a lookup before registration is a bug.
[[noreturn]] void missing_shared_object(const char* type_name);

class Registry {
  public:
    static Registry& global();

    /// Registers `object` for T; the first registration wins. Returns the
    /// registered object (the earlier one when T was already registered).
    template <typename T> std::shared_ptr<T> put(std::shared_ptr<T> object) {
        std::lock_guard lock(mu_);
        auto [it, inserted] = objects_.try_emplace(std::type_index(typeid(T)), object);
        return std::static_pointer_cast<T>(it->second);
    }

    /// The registered T, or stops the process naming T.
    template <typename T> std::shared_ptr<T> get() {
        if (auto p = try_get<T>()) {
            return p;
        }
        missing_shared_object(typeid(T).name());
    }

    /// The registered T, or null.
    template <typename T> std::shared_ptr<T> try_get() {
        std::lock_guard lock(mu_);
        auto it = objects_.find(std::type_index(typeid(T)));
        if (it == objects_.end()) {
            return nullptr;
        }
        return std::static_pointer_cast<T>(it->second);
    }

  private:
    std::mutex mu_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

template <typename T> std::shared_ptr<T> manage(std::shared_ptr<T> object) {
    return Registry::global().put<T>(std::move(object));
}
template <typename T> std::shared_ptr<T> state() {
    return Registry::global().get<T>();
}
template <typename T> std::shared_ptr<T> try_state() {
    return Registry::global().try_get<T>();
}

namespace detail {
template <typename T> struct SeamSlot {
    std::mutex mu;
    T seams{};
};
template <typename T> SeamSlot<T>& seam_slot() {
    // Leaked on purpose, like the registry: detached threads may read seams until _exit.
    static auto* slot = new SeamSlot<T>();
    return *slot;
}
} // namespace detail

/// Puts in the seams of type T, replacing the ones before.
template <typename T> void install_seams(T seams) {
    auto& slot = detail::seam_slot<T>();
    std::lock_guard lock(slot.mu);
    slot.seams = std::move(seams);
}

/// A copy of the seams of type T in use; empty members until they are installed.
template <typename T> T current_seams() {
    auto& slot = detail::seam_slot<T>();
    std::lock_guard lock(slot.mu);
    return slot.seams;
}

/// A process-wide slot filled once; a second fill keeps the first value.
template <typename T> class OnceSlot {
  public:
    /// True when this call filled the slot.
    bool fill(T value) {
        std::lock_guard lock(mu_);
        if (value_) {
            return false;
        }
        value_ = std::make_unique<T>(std::move(value));
        return true;
    }
    /// The value, or null while unfilled.
    const T* get() const {
        std::lock_guard lock(mu_);
        return value_.get();
    }

  private:
    mutable std::mutex mu_;
    std::unique_ptr<T> value_;
};

} // namespace vantrel::app
