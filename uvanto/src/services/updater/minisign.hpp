// Checking an update package against its minisign signature. Both the public key and the signature
// reach the updater as Base64 texts of the files minisign writes.
#pragma once

#include <sodium.h>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "uvanto/result.hpp"

namespace uvanto::updater {

// nullopt when `signature_b64` is a valid signature of `data` by `public_key_b64`; otherwise the
// reason. Accepts the prehashed form (BLAKE2b-512 of the data is signed) and the legacy form (the
// data itself is signed); the trusted comment must carry a valid global signature either way.
std::optional<Error> verify_minisign(std::span<const unsigned char> data, std::string_view signature_b64,
                                     std::string_view public_key_b64);

// The same check for data read in parts, as the install helper reads a package: the signature is
// read and matched to the key first, then the data is given as it comes. Unlike verify_minisign,
// no reason ever repeats the signature's text (the helper's caller must learn nothing of a file's
// content from it).
class MinisignCheck {
 public:
  friend std::optional<Error> verify_minisign(std::span<const unsigned char>, std::string_view, std::string_view);
  static Result<MinisignCheck> start(std::string_view signature_b64, std::string_view public_key_b64);
  // The legacy form signs the data itself, which must then be given whole to finish().
  bool needs_whole_data() const { return !prehashed_; }
  void update(std::span<const unsigned char> part);
  // nullopt when the signature holds for the data given to update() (prehashed) or `whole` (legacy).
  std::optional<Error> finish(std::span<const unsigned char> whole = {});

 private:
  MinisignCheck() = default;
  // `echo`: a reason may repeat the Base64 text (verify_minisign's wording for the page).
  static Result<MinisignCheck> begin(std::string_view signature_b64, std::string_view public_key_b64, bool echo);
  bool prehashed_ = true;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key_{};
  std::array<unsigned char, crypto_sign_BYTES> signature_{};
  std::string trusted_comment_;
  std::array<unsigned char, crypto_sign_BYTES> global_signature_{};
  crypto_generichash_state hash_{};
};

}  // namespace uvanto::updater
