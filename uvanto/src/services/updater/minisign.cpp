#include "services/updater/minisign.hpp"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "services/updater/libraries.hpp"

namespace uvanto::updater {

namespace {

constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kPublicKeySize = crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kSignatureSize = crypto_sign_BYTES;
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

const Error kInvalidEncoding{"Invalid encoding in minisign data"};

// Only reached once verify_minisign has opened the library.
const SodiumLibrary& sodium() { return *sodium_library().value(); }

std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  if (sodium().base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                            sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The outer layer: the Base64 text of a whole file, which must be UTF-8 text.
Result<std::string> decode_file(std::string_view b64) {
  auto bytes = decode_base64(b64);
  if (!bytes) return Error{"invalid Base64 text: it must be standard Base64 with padding"};
  std::string text(bytes->begin(), bytes->end());
  if (!utf8::is_valid(text)) {
    return Error{"failed to decode the Base64 text `" + std::string(b64) +
                 "`: it must be the Base64 form of the signature file's contents as the packager wrote them"};
  }
  return text;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

struct PublicKey {
  std::array<unsigned char, 2> algorithm;
  std::array<unsigned char, kKeyIdSize> key_id;
  std::array<unsigned char, kPublicKeySize> key;
};

struct Signature {
  std::array<unsigned char, 2> algorithm;
  std::array<unsigned char, kKeyIdSize> key_id;
  std::array<unsigned char, kSignatureSize> signature;
  std::string trusted_comment;
  std::array<unsigned char, kSignatureSize> global_signature;
};

Result<PublicKey> read_public_key(std::string_view file) {
  auto lines = split_lines(file);
  if (lines.size() < 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted) return kInvalidEncoding;
  auto bytes = decode_base64(lines[1]);
  PublicKey pk;
  if (!bytes || bytes->size() != pk.algorithm.size() + kKeyIdSize + kPublicKeySize) return kInvalidEncoding;
  std::memcpy(pk.algorithm.data(), bytes->data(), 2);
  std::memcpy(pk.key_id.data(), bytes->data() + 2, kKeyIdSize);
  std::memcpy(pk.key.data(), bytes->data() + 2 + kKeyIdSize, kPublicKeySize);
  if (std::memcmp(pk.algorithm.data(), "Ed", 2) != 0) {
    return Error{"This signature algorithm is not supported by this implementation"};
  }
  return pk;
}

Result<Signature> read_signature(std::string_view file) {
  auto lines = split_lines(file);
  if (lines.size() < 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted) {
    return kInvalidEncoding;
  }
  Signature sig;
  auto bytes = decode_base64(lines[1]);
  if (!bytes || bytes->size() != 2 + kKeyIdSize + kSignatureSize) return kInvalidEncoding;
  std::memcpy(sig.algorithm.data(), bytes->data(), 2);
  std::memcpy(sig.key_id.data(), bytes->data() + 2, kKeyIdSize);
  std::memcpy(sig.signature.data(), bytes->data() + 2 + kKeyIdSize, kSignatureSize);
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != kSignatureSize) return kInvalidEncoding;
  std::memcpy(sig.global_signature.data(), global->data(), kSignatureSize);
  return sig;
}

}  // namespace

std::optional<Error> verify_minisign(std::span<const unsigned char> data, std::string_view signature_b64,
                                     std::string_view public_key_b64) {
  if (auto loaded = sodium_library(); !loaded) return loaded.error();
  auto key_file = decode_file(public_key_b64);
  if (!key_file) return key_file.error();
  auto key = read_public_key(key_file.value());
  if (!key) return key.error();
  auto sig_file = decode_file(signature_b64);
  if (!sig_file) return sig_file.error();
  auto sig = read_signature(sig_file.value());
  if (!sig) return sig.error();

  const bool prehashed = std::memcmp(sig->algorithm.data(), "ED", 2) == 0;
  if (!prehashed && std::memcmp(sig->algorithm.data(), "Ed", 2) != 0) return Error{"Unexpected signature algorithm"};
  if (sig->key_id != key->key_id) return Error{"The signature was created with a different key than the one provided"};

  const Error failed{"The signature verification failed"};
  if (prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash;
    sodium().generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    if (sodium().sign_verify_detached(sig->signature.data(), hash.data(), hash.size(), key->key.data()) != 0)
      return failed;
  } else if (sodium().sign_verify_detached(sig->signature.data(), data.data(), data.size(), key->key.data()) != 0) {
    return failed;
  }
  std::vector<unsigned char> global(sig->signature.begin(), sig->signature.end());
  global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (sodium().sign_verify_detached(sig->global_signature.data(), global.data(), global.size(), key->key.data()) != 0)
    return failed;
  return std::nullopt;
}

}  // namespace uvanto::updater
