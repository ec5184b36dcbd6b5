#pragma once
#include <compare>
#include <functional>

namespace platform {

// A row of a table view: section, then row. Ordered and hashable, usable as a map key.
struct IndexPath {
  int section = 0;
  int row = 0;
  auto operator<=>(const IndexPath&) const = default;
  static IndexPath forRow(int row, int section) { return {section, row}; }
};

}  // namespace platform

template <>
struct std::hash<platform::IndexPath> {
  size_t operator()(const platform::IndexPath& p) const noexcept {
    return std::hash<long long>()((static_cast<long long>(p.section) << 32) ^ static_cast<unsigned>(p.row));
  }
};
