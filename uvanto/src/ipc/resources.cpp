/*
 * Keeps a window's resources under numeric ids, with a limit on their number and on their total
 * size, and lets pages close them through a small service. One mutex guards the entries, the byte
 * total and the id counter, which change together. Resources are released only after the lock is
 * dropped, so a slow destructor does not hold up other callers.
 */
#include "ipc/resources.hpp"

#include "ipc/arguments.hpp"
#include "uvanto/app.hpp"
#include "uvanto/resources.hpp"

namespace uvanto {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

}  // namespace

Result<ResourceId> ResourceTable::add(std::shared_ptr<Resource> resource) {
  // Asked before the lock: a size may take a moment to work out.
  const std::uint64_t size = resource->size_in_bytes();
  std::lock_guard lock(mutex_);
  if (entries_.size() >= kMaxResourcesPerTable) {
    return Error{"the window holds too many resources (at most " + std::to_string(kMaxResourcesPerTable) +
                 "): close those it no longer needs"};
  }
  // Written as a subtraction because adding a huge size to `bytes_` could wrap around. It cannot
  // go below zero, since this check keeps `bytes_` within the limit. With 100 bytes left, 100 fits
  // and 101 is refused.
  if (size > kMaxResourceBytesPerTable - bytes_) {
    return Error{"the window's resources would hold more than " + std::to_string(kMaxResourceBytesPerTable / kMiB) +
                 " MiB: close those it no longer needs"};
  }
  ResourceId id = next_++;
  // The size is stored with the entry so that close takes off exactly what was added, even if the
  // resource would report another size by then.
  entries_.emplace(id, Entry{std::move(resource), size});
  bytes_ += size;
  return id;
}

Result<std::shared_ptr<Resource>> ResourceTable::get_any(ResourceId id) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end()) return Error{invalid_id_text(id)};
  // The caller gets a share of its own, so the resource outlives a close that happens meanwhile.
  return found->second.resource;
}

// `match` runs with the lock held, so it should be quick. Entries are visited in id order: the
// lowest matching id wins.
std::optional<ResourceId> ResourceTable::find(const std::function<bool(const Resource&)>& match) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, entry] : entries_) {
    if (match(*entry.resource)) return id;
  }
  return std::nullopt;
}

std::optional<Error> ResourceTable::close(ResourceId id) {
  std::shared_ptr<Resource> closing;  // let go outside the lock: a resource's destructor may take time
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end()) return Error{invalid_id_text(id)};
    closing = std::move(found->second.resource);
    bytes_ -= found->second.bytes;
    entries_.erase(found);
  }
  return std::nullopt;
}

void ResourceTable::clear() {
  // Declared before the lock so that it is destroyed after it, once the mutex is free again.
  std::map<ResourceId, Entry> closing;
  std::lock_guard lock(mutex_);
  closing.swap(entries_);
  bytes_ = 0;
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::uint64_t ResourceTable::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::string ResourceTable::invalid_id_text(ResourceId id) { return "resource id " + std::to_string(id) + " is invalid"; }

namespace ipc {

namespace {

class ResourcesService final : public Service {
 public:
  std::string name() const override { return "resources"; }

  bool invoke(AppHandle& app, Invocation& call) override {
    if (call.operation != "close") return false;
    auto args = argument_object(call);
    if (!args.ok()) {
      call.respond.error(args.error().message);
      return true;
    }
    auto rid = u32_argument(call, *args.value(), "rid");
    if (!rid.ok()) {
      call.respond.error(rid.error().message);
      return true;
    }
    auto table = app.resources(call.window_label);
    // A window without a table answers just like an unknown id.
    auto error = table ? table->close(rid.value()) : Error{ResourceTable::invalid_id_text(rid.value())};
    if (error) {
      call.respond.error(error->message);
    } else {
      call.respond.ok(nullptr);
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Service> make_resources_service() { return std::make_unique<ResourcesService>(); }

}  // namespace ipc

}  // namespace uvanto
