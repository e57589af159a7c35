/*
 * Runs verify_minisign over fixture packages, keys and signature files, both intact and with one
 * part altered, and compares the exact error text. An altered file is made by splitting a good one
 * into lines, replacing a line or one decoded byte, and joining the lines again. The result is
 * then Base64-encoded as a whole, because verify_minisign takes both the signature file and the
 * key file in that outer form. The second test breaks this outer form itself. The helpers share no
 * state, so the cases do not depend on their order.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "services/updater/minisign.hpp"
#include "updater_test_support.hpp"

namespace {

using uvanto::updater::verify_minisign;

using updater_test::b64;
using updater_test::fixture;

std::string b64_decode(std::string_view text) {
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    acc = (acc << 6) | static_cast<unsigned>(std::string_view(table).find(c));
    bits += 6;
    // The shift lowers bits as it goes: with 12 waiting it shifts by 4 and leaves 4. Older bits
    // stay above in acc, so the mask is needed to pick out one byte.
    if (bits >= 8) out += static_cast<char>((acc >> (bits -= 8)) & 0xff);
  }
  return out;
}

// A final newline adds no empty line, so "a\nb\n" and "a\nb" both give two lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The signature file with one byte of its decoded signature line changed.
std::string with_signature_byte(const std::string& sig_file, std::size_t index, char value) {
  // Works for a public key file too, since its Base64 data also sits on the second line. A missing
  // line or an index past the data throws instead of altering nothing.
  auto lines = lines_of(sig_file);
  std::string raw = b64_decode(lines.at(1));
  raw.at(index) = value;
  lines[1] = b64(raw);
  return join(lines);
}

// In a signature file, index 1 is the signature, 2 the trusted comment and 3 the global signature.
std::string with_line(const std::string& file, std::size_t index, std::string line) {
  auto lines = lines_of(file);
  lines.at(index) = std::move(line);
  return join(lines);
}

// Gives the error text, or nullopt when the signature verifies.
std::optional<std::string> check(const std::string& data, const std::string& sig_b64, const std::string& key_b64) {
  auto failure = verify_minisign(std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size()), sig_b64, key_b64);
  if (failure) return failure->message;
  return std::nullopt;
}

TEST(UpdaterMinisign, SignaturesMadeByMinisign) {
  const std::string package = fixture("package.bin");
  const std::string key = b64(fixture("key.pub"));
  const std::string sig = fixture("package.bin.sig");
  const std::string legacy = fixture("package.bin.legacy.sig");
  const std::string other_key = b64(fixture("other.pub"));
  struct Case {
    std::string name;
    std::string data, sig, key;
    std::optional<std::string> error;
  };
  // Decoded, a signature line is 2 bytes of algorithm, 8 of key id and 64 of signature, 74 in all:
  // index 0 or 1 alters the algorithm, index 20 the signature, and 73 bytes are one too few.
  // Writing 'D' at index 1 turns the legacy "Ed" into the prehashed "ED".
  const Case cases[] = {
      {"prehashed", package, b64(sig), key, std::nullopt},
      {"legacy", package, b64(legacy), key, std::nullopt},
      {"empty file", "", b64(fixture("empty.bin.sig")), key, std::nullopt},
      {"another key's signature", package, b64(fixture("package.bin.other.sig")), key,
       "The signature was created with a different key than the one provided"},
      {"another public key", package, b64(sig), other_key,
       "The signature was created with a different key than the one provided"},
      {"damaged package", package.substr(1), b64(sig), key, "The signature verification failed"},
      {"damaged package, legacy", package + "!", b64(legacy), key, "The signature verification failed"},
      {"damaged signature", package, b64(with_signature_byte(sig, 20, 'x')), key, "The signature verification failed"},
      {"changed trusted comment", package, b64(with_line(sig, 2, "trusted comment: package 9.9.9")), key,
       "The signature verification failed"},
      {"legacy bytes relabelled prehashed", package, b64(with_signature_byte(legacy, 1, 'D')), key,
       "The signature verification failed"},
      {"unknown signature algorithm", package, b64(with_signature_byte(sig, 0, 'X')), key, "Unexpected signature algorithm"},
      {"unknown key algorithm", package, b64(sig), b64(with_signature_byte(fixture("key.pub"), 1, 'D')),
       "This signature algorithm is not supported by this implementation"},
      {"short signature line", package, b64(with_line(sig, 1, b64(b64_decode(lines_of(sig)[1]).substr(0, 73)))), key,
       "Invalid encoding in minisign data"},
      {"signature line not Base64", package, b64(with_line(sig, 1, "!!!!")), key, "Invalid encoding in minisign data"},
      {"global signature cut", package, b64(with_line(sig, 3, b64(std::string(63, 'a')))), key,
       "Invalid encoding in minisign data"},
      {"missing trusted comment", package, b64(join({lines_of(sig)[0], lines_of(sig)[1]})), key,
       "Invalid encoding in minisign data"},
      {"key file of one line", package, b64(sig), b64(lines_of(fixture("key.pub"))[1]), "Invalid encoding in minisign data"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check(c.data, c.sig, c.key), c.error) << c.name;
  }
}

TEST(UpdaterMinisign, OuterTextsMustBeBase64OfUtf8) {
  const std::string package = fixture("package.bin");
  const std::string key = b64(fixture("key.pub"));
  const std::string sig = b64(fixture("package.bin.sig"));
  // Not Base64 at all, in either place.
  auto bad_sig = check(package, "not*base64", key);
  auto bad_key = check(package, sig, "not*base64");
  // Both are dereferenced below, so the test must stop here if either text was accepted.
  ASSERT_TRUE(bad_sig && bad_key);
  EXPECT_NE(bad_sig->find("Base64"), std::string::npos);
  EXPECT_NE(bad_key->find("Base64"), std::string::npos);
  // Base64 of bytes that are not UTF-8: the message repeats the text it was given.
  const std::string latin1 = b64("untrusted comment: caf\xe9\n");
  // In UTF-8 the byte e9 opens a three-byte sequence, and here a newline follows it.
  auto not_utf8 = check(package, latin1, key);
  ASSERT_TRUE(not_utf8);
  EXPECT_NE(not_utf8->find("`" + latin1 + "`"), std::string::npos) << *not_utf8;
  EXPECT_NE(not_utf8->find("signature file"), std::string::npos) << *not_utf8;
}

}  // namespace
