#include "base/brotli.hpp"
#include "uvanto/pages.hpp"

namespace uvanto {

void EmbeddedPages::prepare_pages(AppHandle&) {
  // The pages are complete at build time; there is nothing to get ready.
}

std::optional<std::vector<std::uint8_t>> EmbeddedPages::get_page(std::string_view key) const {
  const auto* stored = compressed_pages.find(key);
  if (!stored) return std::nullopt;
  // Decoded anew on every call: concurrent callers share only the read-only stored bytes.
  return base::brotli_decode(*stored);
}

std::span<const PageSlot> EmbeddedPages::list_pages() const { return compressed_pages.slots; }

std::vector<CspHash> EmbeddedPages::page_csp_hashes(std::string_view key) const {
  std::vector<CspHash> out(global_csp_hashes.begin(), global_csp_hashes.end());
  if (const auto* own = csp_hashes_by_page.find(key)) out.insert(out.end(), own->begin(), own->end());
  return out;
}

}  // namespace uvanto
