#include "base/siphash.hpp"
#include "uvanto/pages.hpp"

namespace uvanto {

std::optional<std::uint32_t> perfect_hash_slot(std::uint64_t seed, std::span<const Displacement> displacements,
                                               std::size_t slot_count, std::string_view key) {
  // An empty table answers without hashing: every miss there must stay cheap.
  if (displacements.empty() || slot_count == 0) return std::nullopt;
  const auto hash = base::siphash13_128(0, seed, key);
  const auto g = static_cast<std::uint32_t>(hash.h1 >> 32);
  const auto f1 = static_cast<std::uint32_t>(hash.h1);
  const auto f2 = static_cast<std::uint32_t>(hash.h2);
  const auto& pair = displacements[g % static_cast<std::uint32_t>(displacements.size())];
  const std::uint32_t index = pair.d2 + f1 * pair.d1 + f2;  // wraps modulo 2^32 by design
  return index % static_cast<std::uint32_t>(slot_count);
}

}  // namespace uvanto
