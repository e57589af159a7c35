// SipHash with 128-bit output (Aumasson and Bernstein), with the compression and finalisation
// round counts as parameters: 1 and 3 for the page table's hash, 2 and 4 for the reference form.
// The 64-bit output form is here too, so both can be checked against published values.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace uvanto::base {

struct SipHash128 {
  std::uint64_t h1 = 0;  // first output word
  std::uint64_t h2 = 0;  // second output word
};

// The 64-bit output form (the hash that many runtimes use for their tables).
std::uint64_t siphash64(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                        std::span<const std::uint8_t> data);

SipHash128 siphash128(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                      std::span<const std::uint8_t> data);

inline SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  return siphash128(1, 3, k0, k1,
                    std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

}  // namespace uvanto::base
