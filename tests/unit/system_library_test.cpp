#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "os/linux/system_library.hpp"
#include "services/updater/libraries.hpp"

namespace {

using uvanto::os::SystemLibrary;

std::string own_maps() {
  std::ifstream in("/proc/self/maps");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SystemLibrary, FindsFunctionsOfAnOpenedLibrary) {
  SystemLibrary zlib("libz.so.1");
  const char* (*version)() = nullptr;
  zlib.bind(version, "zlibVersion");
  ASSERT_FALSE(zlib.error()) << zlib.error()->message;
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(std::string(version()).substr(0, 2), "1.");
}

TEST(SystemLibrary, NamesWhatIsMissing) {
  SystemLibrary absent("libuvanto-absent.so.7");
  void (*function)() = nullptr;
  absent.bind(function, "anything");
  ASSERT_TRUE(absent.error());
  EXPECT_EQ(absent.error()->message.rfind("the system library libuvanto-absent.so.7 could not be loaded: ", 0), 0u)
      << absent.error()->message;
  EXPECT_EQ(function, nullptr);

  // The first missing function is the one reported; the later ones do not replace it.
  SystemLibrary zlib("libz.so.1");
  const char* (*version)() = nullptr;
  zlib.bind(function, "uvanto_no_such_function");
  zlib.bind(version, "zlibVersion");
  ASSERT_TRUE(zlib.error());
  EXPECT_EQ(zlib.error()->message, "the system library libz.so.1 has no uvanto_no_such_function");
  EXPECT_EQ(version, nullptr);
}

// The program starts without the updater's libraries; the first call that needs one opens it, whole.
// (Unit tests also link the context generator, which hashes with libsodium itself; the program's own
// start is checked end to end.)
TEST(UpdaterLibraries, OpenOnFirstUseWithEveryFunction) {
  for (const char* name : {"libcurl", "libzip"}) {
    EXPECT_EQ(own_maps().find(name), std::string::npos) << name << " is loaded before any update call";
  }

  auto curl = uvanto::updater::curl_library();
  ASSERT_TRUE(curl) << curl.error().message;
  EXPECT_NE(curl.value()->easy_setopt, nullptr);
  EXPECT_NE(curl.value()->slist_free_all, nullptr);
  EXPECT_STREQ(curl.value()->easy_strerror(CURLE_OK), "No error");

  auto zip = uvanto::updater::zip_library();
  ASSERT_TRUE(zip) << zip.error().message;
  zip_error_t error;
  zip.value()->error_init(&error);
  EXPECT_STREQ(zip.value()->error_strerror(&error), "No error");
  zip.value()->error_fini(&error);
  EXPECT_NE(zip.value()->fclose, nullptr);

  auto sodium = uvanto::updater::sodium_library();
  ASSERT_TRUE(sodium) << sodium.error().message;
  EXPECT_LT(sodium.value()->randombytes_uniform(10), 10u);
  EXPECT_NE(sodium.value()->sign_verify_detached, nullptr);

  const std::string maps = own_maps();
  for (const char* name : {"libcurl", "libzip", "libsodium"}) {
    EXPECT_NE(maps.find(name), std::string::npos) << name << " is not loaded after its first use";
  }
  // A second caller gets the same table.
  EXPECT_EQ(uvanto::updater::curl_library().value(), curl.value());
}

}  // namespace
