// Resource tables: what services keep for a page between its calls (an update found by a check, a
// downloaded package), one table per window. The page holds only the id; it lets an entry go with
// the operation "plugin:resources|close", and everything goes with the page's document (a reload, a
// navigation) and with the window.
#pragma once

#include <cstddef>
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

// A page that makes entries and never closes them must not grow the host without end. Real pages
// keep a handful (a few pictures, menus and tray icons, one update); the entry bound also leaves room
// for a page that rebuilds a long menu all day without closing the old one.
inline constexpr std::size_t kMaxResourcesPerTable = 100000;
// Room for the largest package the updater accepts (512 MiB) and 256 MiB of pictures and the like.
inline constexpr std::uint64_t kMaxResourceBytesPerTable = 768ull * 1024 * 1024;

// What a table holds; services derive their records from it.
class Resource {
 public:
  virtual ~Resource() = default;
  // The bytes it keeps that count against its table's budget (pixels, downloaded data); read once,
  // when it enters the table.
  virtual std::uint64_t size_in_bytes() const { return 0; }
};

// Safe to use from any thread: every lookup and change takes the table's lock. Ids count from 1 in
// each table and are not reused.
class ResourceTable {
 public:
  // The new entry's id; an error for the page, and the table unchanged, when the entry would pass
  // kMaxResourcesPerTable entries or kMaxResourceBytesPerTable bytes.
  Result<ResourceId> add(std::shared_ptr<Resource> resource);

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
  // The sum of the entries' sizes in bytes.
  std::uint64_t bytes() const;

  // "resource id <id> is invalid"
  static std::string invalid_id_text(ResourceId id);

 private:
  struct Entry {
    std::shared_ptr<Resource> resource;
    std::uint64_t bytes;  // as it reported on entering, so that leaving gives back the same
  };
  mutable std::mutex mutex_;
  std::map<ResourceId, Entry> entries_;
  std::uint64_t bytes_ = 0;
  ResourceId next_ = 1;
};

}  // namespace uvanto
