// Reading a symbolic link's target whole: the restart road starts the file it names.
#include "os/read_link.hpp"

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "log_test_support.hpp"

namespace {

namespace fs = std::filesystem;

// A target of exactly `length` bytes made of path-like pieces, so a cut is easy to see.
std::string target_of(std::size_t length) {
  std::string target = "/opt";
  while (target.size() < length) target += "/tavolix-" + std::to_string(target.size());
  target.resize(length);
  return target;
}

TEST(ReadLink, GivesTheWholeTargetWhateverItsLength) {
  log_test::TempDir dir;
  // Around every power of two a growing buffer passes through, up to the longest target the
  // system stores.
  const std::size_t lengths[] = {1, 63, 64, 65, 127, 128, 129, 255, 256, 257, 1000, 2047, 2048, 2049, 4095};
  for (std::size_t length : lengths) {
    const std::string target = target_of(length);
    const fs::path link = dir.path() / ("link-" + std::to_string(length));
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << length;
    const uvanto::Result<std::string> read = uvanto::os::read_link(link.string());
    ASSERT_TRUE(read.ok()) << length << ": " << read.error().message;
    EXPECT_EQ(read.value(), target) << length;
  }
  // The program's own executable, as the restart road asks for it.
  const uvanto::Result<std::string> self = uvanto::os::read_link("/proc/self/exe");
  ASSERT_TRUE(self.ok()) << self.error().message;
  EXPECT_EQ(self.value(), fs::read_symlink("/proc/self/exe").string());
}

TEST(ReadLink, WhatCannotBeReadIsAnErrorNamingThePath) {
  log_test::TempDir dir;
  const fs::path file = dir.path() / "plain";
  log_test::write_file(file, "not a link");
  const struct {
    fs::path path;
    const char* reason;
  } cases[] = {
      {dir.path() / "missing", "No such file or directory"},
      {file, "Invalid argument"},
      {file / "below", "Not a directory"},
  };
  for (const auto& c : cases) {
    const uvanto::Result<std::string> read = uvanto::os::read_link(c.path.string());
    ASSERT_FALSE(read.ok()) << c.path;
    EXPECT_EQ(read.error().message, "cannot read the link " + c.path.string() + ": " + c.reason);
  }
}

}  // namespace
