#pragma once
// A value built once, on first use, and shared by every caller after it. Callers that arrive
// together while it is being built wait for that one build instead of starting their own.

#include <mutex>
#include <optional>
#include <utility>

namespace vyk::http {

template <typename T>
class OnceCell {
  public:
    OnceCell() = default;
    OnceCell(const OnceCell&) = delete;
    OnceCell& operator=(const OnceCell&) = delete;

    // Runs `make` exactly once over the cell's life (`make` returns a T); every call returns
    // the value it built. A `make` that throws leaves the cell empty for the next caller.
    template <typename Make>
    T& get_or_init(Make&& make) {
        std::call_once(once_, [&] { value_.emplace(std::forward<Make>(make)()); });
        return *value_;
    }

  private:
    std::once_flag once_;
    std::optional<T> value_;
};

}  // namespace vyk::http
