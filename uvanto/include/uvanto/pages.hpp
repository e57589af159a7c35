// The embedded pages: a read-only perfect-hash table of Brotli-compressed documents, and the
// page-lookup interface through which the platform reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace uvanto {

class AppHandle;

// One displacement pair of a hash-and-displace table.
struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

template <class V>
struct PerfectHashEntry {
  std::string_view key;
  V value;
};

// The slot that `key` hashes to in a hash-and-displace table with `slot_count` slots: SipHash-1-3
// (128-bit output, key words 0 and `seed`) over the key's bytes picks a displacement pair, which
// moves the key to its slot. Absent when there are no displacement pairs or no slots. The caller
// still has to compare the key stored in that slot.
std::optional<std::uint32_t> perfect_hash_slot(std::uint64_t seed, std::span<const Displacement> displacements,
                                               std::size_t slot_count, std::string_view key);

// A read-only table fixed at build time. Keys and values are views of the program's read-only data.
template <class V>
struct PerfectHashTable {
  std::uint64_t seed = 0;
  std::span<const Displacement> displacements;
  std::span<const PerfectHashEntry<V>> slots;

  // The value stored under exactly `key` (byte for byte), or nullptr.
  const V* find(std::string_view key) const {
    auto slot = perfect_hash_slot(seed, displacements, slots.size(), key);
    if (!slot) return nullptr;
    const auto& entry = slots[*slot];
    return entry.key == key ? &entry.value : nullptr;
  }
};

// A content-security hash of a page (such as "'sha256-...'").
using CspHash = std::string_view;

// One stored page as the table holds it: its key and its Brotli stream, both views.
using PageSlot = PerfectHashEntry<std::span<const std::uint8_t>>;

// How the platform reads the embedded pages.
class PageLookup {
 public:
  virtual ~PageLookup() = default;

  // Called once on the event-loop thread when the loop is ready, before the setup hook.
  virtual void prepare_pages(AppHandle& app) = 0;

  // The decoded page stored under `key` (a path with a leading "/"), in a fresh buffer the caller
  // owns; absent for an unknown key or a stored stream that does not decode to its end.
  virtual std::optional<std::vector<std::uint8_t>> get_page(std::string_view key) const = 0;

  // Every stored page in slot order, undecoded; views of read-only data.
  virtual std::span<const PageSlot> list_pages() const = 0;

  // The content-security hashes for the page `key`: the global ones, then the page's own.
  virtual std::vector<CspHash> page_csp_hashes(std::string_view key) const = 0;
};

// The program's start pages. Filled from generated constants; copying it copies only views.
class EmbeddedPages final : public PageLookup {
 public:
  PerfectHashTable<std::span<const std::uint8_t>> compressed_pages;
  std::span<const CspHash> global_csp_hashes;
  PerfectHashTable<std::span<const CspHash>> csp_hashes_by_page;

  EmbeddedPages() = default;
  EmbeddedPages(PerfectHashTable<std::span<const std::uint8_t>> pages, std::span<const CspHash> global_hashes,
                PerfectHashTable<std::span<const CspHash>> hashes_by_page)
      : compressed_pages(pages), global_csp_hashes(global_hashes), csp_hashes_by_page(hashes_by_page) {}
  EmbeddedPages(const EmbeddedPages&) = default;
  EmbeddedPages& operator=(const EmbeddedPages&) = default;

  void prepare_pages(AppHandle& app) override;
  std::optional<std::vector<std::uint8_t>> get_page(std::string_view key) const override;
  std::span<const PageSlot> list_pages() const override;
  std::vector<CspHash> page_csp_hashes(std::string_view key) const override;
};

}  // namespace uvanto
