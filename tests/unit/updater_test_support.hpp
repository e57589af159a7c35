// What the updater tests share: the fixture files and the Base64 text that update manifests carry.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace updater_test {

// The bytes of tests/data/updater/<name>.
inline std::string fixture(const std::string& name) {
  std::ifstream in(std::string(TAVOLIX_TESTDATA_DIR) + "/updater/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Standard Base64 with padding, written here so the tests do not lean on the code they check.
inline std::string b64(const std::string& bytes) {
  static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) out += table[(acc >> (bits -= 6)) & 63];
  }
  if (bits > 0) out += table[(acc << (6 - bits)) & 63];
  while (out.size() % 4) out += '=';
  return out;
}

}  // namespace updater_test
