#pragma once
// Header fields of a request or an answer, kept in the order received. Names compare
// case-insensitively, as HTTP defines them; a lookup returns the first value.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyk::http {

bool iequals(std::string_view a, std::string_view b);

class Headers {
  public:
    using Field = std::pair<std::string, std::string>;

    // The first value of the field, or none.
    std::optional<std::string_view> get(std::string_view name) const;
    bool contains(std::string_view name) const { return get(name).has_value(); }

    // Appends a field, keeping any earlier one of the same name.
    void add(std::string name, std::string value);
    // Replaces every field of the name by one with this value.
    void set(std::string name, std::string value);
    void remove(std::string_view name);
    // Room for this many fields, so building a request's fields allocates once.
    void reserve(std::size_t count) { fields_.reserve(count); }

    const std::vector<Field>& fields() const { return fields_; }
    std::size_t size() const { return fields_.size(); }
    bool empty() const { return fields_.empty(); }

  private:
    std::vector<Field> fields_;
};

}  // namespace vyk::http
