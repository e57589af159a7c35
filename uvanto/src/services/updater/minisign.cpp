/*
 * Checks data against a minisign signature, either in one call or part by part. Both Base64 texts
 * are unwrapped into file text, cut into lines and read into fixed-size fields. The start settles
 * which form the signature has and that its key id matches the key's. Data given afterwards feeds
 * a hash or, in the legacy form, is handed over whole at the end, where two signatures are
 * verified with the same key. The library has to be loaded before anything is decoded, because the
 * Base64 decoder comes from it too.
 */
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

// With no ignore set and no end pointer, the decoder refuses a text it cannot consume completely,
// so even a trailing line break gives nullopt.
std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
  // An upper bound, cut to the real length below: a 56-character key line gets 56 / 4 * 3 + 3 = 45
  // bytes and decodes to 42. The extra 3 cover a last incomplete group.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  if (sodium().base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                            sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The outer layer: the Base64 text of a whole file, which must be UTF-8 text. `echo`: the reason
// may repeat the text (the page's updater names what it got from the server).
Result<std::string> decode_file(std::string_view b64, bool echo = true) {
  auto bytes = decode_base64(b64);
  if (!bytes) return Error{"invalid Base64 text: it must be standard Base64 with padding"};
  std::string text(bytes->begin(), bytes->end());
  if (!utf8::is_valid(text)) {
    if (!echo) return Error{"the signature is not the Base64 form of a signature file's contents"};
    return Error{"failed to decode the Base64 text `" + std::string(b64) +
                 "`: it must be the Base64 form of the signature file's contents as the packager wrote them"};
  }
  return text;
}

// The views point into `text`, which must outlive them. Blank lines are kept, since the readers go
// by line index, but a final line break adds no empty line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A carriage return left on the line would make the Base64 decoder refuse it.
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

// Lines after the second are ignored.
Result<PublicKey> read_public_key(std::string_view file) {
  auto lines = split_lines(file);
  if (lines.size() < 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted) return kInvalidEncoding;
  auto bytes = decode_base64(lines[1]);
  PublicKey pk;
  // The exact length, 2 + 8 + 32 = 42 bytes, is what keeps the three copies below within the
  // buffer.
  if (!bytes || bytes->size() != pk.algorithm.size() + kKeyIdSize + kPublicKeySize) return kInvalidEncoding;
  std::memcpy(pk.algorithm.data(), bytes->data(), 2);
  std::memcpy(pk.key_id.data(), bytes->data() + 2, kKeyIdSize);
  std::memcpy(pk.key.data(), bytes->data() + 2 + kKeyIdSize, kPublicKeySize);
  // A key carries "Ed" whichever form its signatures have; only the signature's own tag tells the
  // forms apart.
  if (std::memcmp(pk.algorithm.data(), "Ed", 2) != 0) {
    return Error{"This signature algorithm is not supported by this implementation"};
  }
  return pk;
}

// The algorithm tag is copied unchecked here; begin() decides whether it is supported.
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
  // Stored without its prefix, because the global signature covers only the text after it.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != kSignatureSize) return kInvalidEncoding;
  std::memcpy(sig.global_signature.data(), global->data(), kSignatureSize);
  return sig;
}

const Error kFailed{"The signature verification failed"};

// Rebuilds the signed message, the 64 raw signature bytes followed directly by the comment. This
// ties the comment to that one signature: changing either makes the check fail.
bool global_signature_holds(std::span<const unsigned char> signature, std::string_view trusted_comment,
                            const unsigned char* global_signature, const unsigned char* key) {
  std::vector<unsigned char> global(signature.begin(), signature.end());
  global.insert(global.end(), trusted_comment.begin(), trusted_comment.end());
  return sodium().sign_verify_detached(global_signature, global.data(), global.size(), key) == 0;
}

}  // namespace

Result<MinisignCheck> MinisignCheck::start(std::string_view signature_b64, std::string_view public_key_b64) {
  return begin(signature_b64, public_key_b64, false);
}

Result<MinisignCheck> MinisignCheck::begin(std::string_view signature_b64, std::string_view public_key_b64,
                                           bool echo) {
  // Comes first because sodium() takes the loaded library for granted.
  if (auto loaded = sodium_library(); !loaded) return loaded.error();
  auto key_file = decode_file(public_key_b64, echo);
  if (!key_file) return key_file.error();
  auto key = read_public_key(key_file.value());
  if (!key) return key.error();
  auto sig_file = decode_file(signature_b64, echo);
  if (!sig_file) return sig_file.error();
  auto sig = read_signature(sig_file.value());
  if (!sig) return sig.error();
  MinisignCheck check;
  // The tags differ only in the case of the second letter: "ED" signs a hash of the data, "Ed" the
  // data itself.
  check.prehashed_ = std::memcmp(sig->algorithm.data(), "ED", 2) == 0;
  if (!check.prehashed_ && std::memcmp(sig->algorithm.data(), "Ed", 2) != 0) {
    return Error{"Unexpected signature algorithm"};
  }
  // The id only selects a clearer reason for a mismatched key; the proof is left to finish().
  if (sig->key_id != key->key_id) return Error{"The signature was created with a different key than the one provided"};
  check.key_ = key->key;
  check.signature_ = sig->signature;
  check.trusted_comment_ = std::move(sig->trusted_comment);
  check.global_signature_ = sig->global_signature;
  // Unkeyed, with the 64-byte output length that finish() must ask for again. The legacy form
  // leaves this state unused.
  sodium().generichash_init(&check.hash_, nullptr, 0, crypto_generichash_BYTES_MAX);
  return check;
}

void MinisignCheck::update(std::span<const unsigned char> part) {
  // A legacy check drops the part, so its caller has to keep the data for finish().
  if (prehashed_) sodium().generichash_update(&hash_, part.data(), part.size());
}

std::optional<Error> MinisignCheck::finish(std::span<const unsigned char> whole) {
  if (prehashed_) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash;
    // Finalizing ends the hash state, so a check can be finished only once.
    sodium().generichash_final(&hash_, hash.data(), hash.size());
    // The signed message is the 64-byte hash itself, and `whole` is not looked at in this form.
    if (sodium().sign_verify_detached(signature_.data(), hash.data(), hash.size(), key_.data()) != 0) return kFailed;
  } else if (sodium().sign_verify_detached(signature_.data(), whole.data(), whole.size(), key_.data()) != 0) {
    return kFailed;
  }
  if (!global_signature_holds(signature_, trusted_comment_, global_signature_.data(), key_.data())) return kFailed;
  return std::nullopt;
}

std::optional<Error> verify_minisign(std::span<const unsigned char> data, std::string_view signature_b64,
                                     std::string_view public_key_b64) {
  auto check = MinisignCheck::begin(signature_b64, public_key_b64, true);
  if (!check) return check.error();
  // The data goes to both calls, and each form uses just one of them: update() when prehashed,
  // finish() when legacy.
  check->update(data);
  return check->finish(data);
}

}  // namespace uvanto::updater
