// Checking an update package against its minisign signature. Both the public key and the signature
// reach the updater as Base64 texts of the files minisign writes.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "uvanto/result.hpp"

namespace uvanto::updater {

// nullopt when `signature_b64` is a valid signature of `data` by `public_key_b64`; otherwise the
// reason. Accepts the prehashed form (BLAKE2b-512 of the data is signed) and the legacy form (the
// data itself is signed); the trusted comment must carry a valid global signature either way.
std::optional<Error> verify_minisign(std::span<const unsigned char> data, std::string_view signature_b64,
                                     std::string_view public_key_b64);

}  // namespace uvanto::updater
