// Resource tables: what services keep for a page between its calls (an update found by a check, a
// downloaded package), one table per window. The page holds only the id; it lets an entry go with
// the operation "plugin:resources|close", and everything goes with the page's document (a reload, a
// navigation) and with the window.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "uvanto/result.hpp"

namespace uvanto {

using ResourceId = std::uint32_t;

// What a table holds; services derive their records from it.
class Resource {
 public:
  virtual ~Resource() = default;
};

// Safe to use from any thread: every lookup and change takes the table's lock. Ids count from 1 in
// each table and are not reused.
class ResourceTable {
 public:
  ResourceId add(std::shared_ptr<Resource> resource);

  // The resource under `id` as a T; the same error text for an id the table does not hold and for a
  // resource of another kind, since to the page both are a wrong id.
  template <class T>
  Result<std::shared_ptr<T>> get(ResourceId id) const {
    auto found = get_any(id);
    if (!found.ok()) return found.error();
    auto typed = std::dynamic_pointer_cast<T>(found.value());
    if (!typed) return Error{invalid_id_text(id)};
    return typed;
  }
  Result<std::shared_ptr<Resource>> get_any(ResourceId id) const;
  // The lowest id whose resource `match` accepts, or nothing.
  std::optional<ResourceId> find(const std::function<bool(const Resource&)>& match) const;

  // Removes the entry; the resource itself goes when the last holder lets it go.
  std::optional<Error> close(ResourceId id);
  void clear();
  std::size_t size() const;

  // "resource id <id> is invalid"
  static std::string invalid_id_text(ResourceId id);

 private:
  mutable std::mutex mutex_;
  std::map<ResourceId, std::shared_ptr<Resource>> entries_;
  ResourceId next_ = 1;
};

}  // namespace uvanto
