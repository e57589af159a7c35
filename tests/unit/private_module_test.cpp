// The folder the web engine loads modules from: only the program's own module is ever in it, and it
// and every folder above it can be changed by root or this user alone.
#include "os/linux/private_module.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using uvanto::os::place_web_extension;
using uvanto::os::unsafe_folder;

// Every placement uses this file name, and expect_only_module compares the folder's whole listing
// with it, so a module placed under another name fails.
constexpr const char* kFile = "libuvanto-page-bridge.so";
// The literal is split after the escape because a hex escape takes every hex digit that follows:
// joined up, the E of ELF would be read as part of the number. With the filler the module is 5025
// bytes, so comparing the contents also catches a copy that stops at 4096.
const std::string kModule = "\x7f" "ELF module of this build" + std::string(5000, 'm');

// An existing file is emptied first, and a link is followed to its target. The stream closes when
// it goes out of scope, so the bytes are on disk before the caller places the module again.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The stream iterators take raw bytes, whitespace and line ends included. A file that cannot be
// opened reads as an empty string, so a missing module fails the comparison with kModule rather
// than throwing.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Names only, one level deep; the iterator leaves out "." and "..". A set makes the comparison
// independent of the order in which the system lists the folder.
std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// A tree of folders in the build folder: /tmp would not do, its sticky bit is refused like any other
// folder that others may write to.
class PrivateModule : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer, and the
    // pattern is the real path only after the call.
    std::string pattern = std::string(TAVOLIX_BINARY_DIR) + "/private-module-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // Set before the check below may skip the test: TearDown still runs after a skip and removes
    // the folder through root_.
    root_ = pattern;
    fs::permissions(root_, fs::perms(0755));
    // The check covers the folders above root_ too, which the test cannot change. If one of them
    // is refused, every placement would be refused for that same reason, so the cases would prove
    // nothing.
    if (auto why = unsafe_folder(root_.string(), ::geteuid())) {
      GTEST_SKIP() << "the build folder is not private to this user: " << *why;
    }
    top_ = root_ / "top";
    base_ = top_ / "home" / "run";
    fs::create_directories(base_);
    // create_directories applies the umask: with 002 the folders would come out as 0775, writable
    // by the group, and each placement would be refused. The modes are therefore set outright.
    for (const fs::path& folder : {top_, top_ / "home", base_}) fs::permissions(folder, fs::perms(0755));
  }
  void TearDown() override {
    // root_ is still empty if mkdtemp failed, and then there is nothing to remove. The error_code
    // form does not throw, and remove_all removes links themselves, not what they point at.
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }

  uvanto::Result<std::string> place(const std::string& module = kModule) const {
    return place_web_extension(base_.string(), "pt.example.app", module, kFile);
  }

  // The folder holds the module and nothing else, as a regular file no one else may write.
  static void expect_only_module(const fs::path& folder, const std::string& module = kModule) {
    EXPECT_EQ(entries(folder), std::set<std::string>{kFile});
    // symlink_status looks at the name itself. With status, a link to a file with the right bytes
    // would pass as a regular file.
    EXPECT_EQ(fs::symlink_status(folder / kFile).type(), fs::file_type::regular);
    EXPECT_EQ(read_file(folder / kFile), module);
    // Only the write bits of group and others count: 0660 leaves 0020 after the mask and fails,
    // while 0644 leaves nothing and passes.
    EXPECT_EQ(fs::status(folder / kFile).permissions() & (fs::perms::group_write | fs::perms::others_write),
              fs::perms::none);
  }

  fs::path root_, top_, base_;
};

TEST_F(PrivateModule, AFreshFolderHoldsTheModuleAloneAndIsKeptAsItIs) {
  auto placed = place();
  ASSERT_TRUE(placed.ok()) << placed.error().message;
  const fs::path folder = placed.value();
  EXPECT_EQ(folder.parent_path(), base_ / "pt.example.app");
  // rfind with position 0 can match only at the very start, so this asks whether the name begins
  // with the prefix.
  EXPECT_EQ(folder.filename().string().rfind("web-extension-", 0), 0u) << folder;
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(folder.parent_path()).permissions(), fs::perms::owner_all);
  expect_only_module(folder);

  // A second start of the same program finds its module in place and leaves it alone.
  struct stat before {};
  // The inode is taken before the second placement. Writing a new file and renaming it over the
  // old one would leave the same name and bytes but another inode.
  ASSERT_EQ(::stat((folder / kFile).c_str(), &before), 0);
  auto again = place();
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(again.value(), folder.string());
  struct stat after {};
  ASSERT_EQ(::stat((folder / kFile).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // Still one folder for the program: the second placement left no temporary or second folder
  // beside the first.
  EXPECT_EQ(entries(base_ / "pt.example.app"), std::set<std::string>{folder.filename().string()});
}

TEST_F(PrivateModule, ANewerModuleGetsAFolderOfItsOwnAndTheRunningOnesStays) {
  // An upgrade replaced the program while it ran; the new one started beside it.
  auto running = place();
  ASSERT_TRUE(running.ok()) << running.error().message;
  const std::string newer = kModule + " with a new page script";
  auto upgraded = place(newer);
  ASSERT_TRUE(upgraded.ok()) << upgraded.error().message;
  // The two calls differ only in the module's bytes, so the folder has to be chosen by the
  // content. Sharing one would swap the module under the running program.
  EXPECT_NE(upgraded.value(), running.value());
  expect_only_module(upgraded.value(), newer);
  // The running program's next web process still loads the module its host speaks to.
  expect_only_module(running.value(), kModule);
  // Placing the first bytes again, with the newer folder now beside it, must lead back to the
  // first folder.
  auto later = place();
  ASSERT_TRUE(later.ok()) << later.error().message;
  EXPECT_EQ(later.value(), running.value());
  expect_only_module(running.value(), kModule);
}

TEST_F(PrivateModule, WhatIsPlantedBesideTheModuleGoesOrRefusesTheFolder) {
  // Each case starts from a placed module, changes the tree, and places the module again: either
  // the folder ends up holding the module alone, or the placement is refused with the reason.
  const struct {
    const char* what;
    std::function<void(const fs::path& folder)> plant;
    // Matched as a part of the message, because the full text also names a path that differs from
    // case to case.
    const char* refused;  // nullptr: placed
    bool needs_root;
  } cases[] = {
      {"a second module", [](const fs::path& folder) { write_file(folder / "libplanted.so", "\x7f" "ELF other"); },
       nullptr, false},
      {"a link to a module elsewhere",
       [this](const fs::path& folder) {
         // Link targets are kept in root_, outside the program's folder, which is wiped before
         // each case. They are still there at the end, when their contents are compared.
         write_file(root_ / "elsewhere.so", "\x7f" "ELF other");
         fs::create_symlink(root_ / "elsewhere.so", folder / "libelsewhere.so");
       },
       nullptr, false},
      {"a stale module of the same name", [](const fs::path& folder) { write_file(folder / kFile, "\x7f" "ELF old"); },
       nullptr, false},
      {"the same bytes, but behind a link",
       [this](const fs::path& folder) {
         write_file(root_ / "copy.so", kModule);
         // The name must be free first: symlink does not replace an existing entry.
         fs::remove(folder / kFile);
         fs::create_symlink(root_ / "copy.so", folder / kFile);
       },
       nullptr, false},
      {"the same bytes, writable by the group",
       [](const fs::path& folder) { fs::permissions(folder / kFile, fs::perms(0660)); }, nullptr, false},
      {"a FIFO under the module's name",
       [](const fs::path& folder) {
         fs::remove(folder / kFile);
         // Opening a FIFO for reading normally blocks until a writer comes, so a placement that
         // read the name without looking at its type could hang here. A failed ASSERT leaves only
         // this lambda, not the test.
         ASSERT_EQ(::mkfifo((folder / kFile).c_str(), 0600), 0);
       },
       nullptr, false},
      {"a folder in the module's folder", [](const fs::path& folder) { fs::create_directory(folder / "sub.so"); },
       "holds sub.so, which cannot be removed", false},
      {"the module's folder a link",
       [](const fs::path& folder) {
         // The module stays reachable under the same path with the right bytes; only the folder
         // entry itself has become a link, and that alone is enough to refuse it.
         fs::rename(folder, folder.string() + ".real");
         fs::create_directory_symlink(folder.string() + ".real", folder);
       },
       "is a link", false},
      {"a file in place of the module's folder",
       [](const fs::path& folder) {
         fs::remove_all(folder);
         write_file(folder, "not a folder");
       },
       "is not a folder", false},
      {"the program's folder writable by the group",
       [](const fs::path& folder) { fs::permissions(folder.parent_path(), fs::perms(0770)); },
       "may be written by others (mode 0770)", false},
      {"the program's folder of another user",
       [](const fs::path& folder) { ASSERT_EQ(::chown(folder.parent_path().c_str(), 4242, 4242), 0); },
       "belongs to another user (uid 4242)", true},
      {"a folder above the base writable by the group",
       [this](const fs::path&) { fs::permissions(top_, fs::perms(0775)); }, "may be written by others (mode 0775)",
       false},
      {"a sticky world-writable folder above the base",
       [this](const fs::path&) { fs::permissions(top_, fs::perms(01777)); }, "may be written by others (mode 1777)",
       false},
      {"a folder above the base of another user",
       [this](const fs::path&) { ASSERT_EQ(::chown(top_.c_str(), 4242, 4242), 0); },
       "belongs to another user (uid 4242)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;  // only root can give a folder away
    // Each case starts from a clean tree. Removing the program's folder undoes planted files,
    // changed modes and a foreign owner; the next two lines undo what the cases did to top_.
    // Without this, one refused case would make the first placement of the next one fail.
    fs::remove_all(base_ / "pt.example.app");
    fs::permissions(top_, fs::perms(0755));
    ASSERT_EQ(::chown(top_.c_str(), ::geteuid(), ::getegid()), 0);
    auto placed = place();
    ASSERT_TRUE(placed.ok()) << placed.error().message;
    const fs::path folder = placed.value();
    c.plant(folder);

    auto again = place();
    if (c.refused == nullptr) {
      ASSERT_TRUE(again.ok()) << again.error().message;
      // Repaired in place: the path must not change, only what the folder holds.
      EXPECT_EQ(again.value(), folder.string());
      expect_only_module(folder);
    } else {
      ASSERT_FALSE(again.ok());
      EXPECT_NE(again.error().message.find(c.refused), std::string::npos) << again.error().message;
    }
  }
  // Nothing a link pointed at was touched.
  EXPECT_EQ(read_file(root_ / "elsewhere.so"), "\x7f" "ELF other");
  EXPECT_EQ(read_file(root_ / "copy.so"), kModule);
}

TEST_F(PrivateModule, AnUnsafeBaseIsRefusedBeforeAnythingIsMadeInIt) {
  fs::permissions(top_, fs::perms(0775));
  auto placed = place();
  ASSERT_FALSE(placed.ok());
  // Compared whole: the message names top_, the folder at fault, and not base_, which was asked
  // for and is itself private.
  EXPECT_EQ(placed.error().message, top_.string() + " may be written by others (mode 0775)");
  EXPECT_FALSE(fs::exists(base_ / "pt.example.app"));
}

TEST_F(PrivateModule, ABaseReachedThroughALinkIsCheckedWhereItLeads) {
  // unsafe_folder on its own refuses a link in the path, yet a base given as a link is accepted:
  // it is resolved first, and the folders it really leads through are then checked.
  fs::create_directory_symlink(base_, root_ / "runtime-link");
  auto placed = place_web_extension((root_ / "runtime-link").string(), "pt.example.app", kModule, kFile);
  ASSERT_TRUE(placed.ok()) << placed.error().message;
  // An exact comparison works because SetUp has already let unsafe_folder refuse a root_ with a
  // link anywhere in its path, so base_ is a resolved path.
  EXPECT_EQ(fs::path(placed.value()).parent_path(), base_ / "pt.example.app");

  // The same link into a folder that others may write to.
  fs::permissions(top_, fs::perms(01777));
  auto refused = place_web_extension((root_ / "runtime-link").string(), "pt.example.app", kModule, kFile);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find(top_.string() + " may be written by others"), std::string::npos)
      << refused.error().message;
}

TEST_F(PrivateModule, NamesThatAreNotSingleNamesAreRefused) {
  // Either name could lead out of its folder: a slash or ".." climbs or descends, and an empty
  // name stands for the folder itself. The first pair is typed in full so that the type of the
  // list can be deduced.
  for (const auto& [owner, file] : {std::pair<std::string, std::string>{"../elsewhere", kFile},
                                    {"a/b", kFile},
                                    {"", kFile},
                                    {"..", kFile},
                                    {"pt.example.app", "../libx.so"},
                                    {"pt.example.app", ""}}) {
    SCOPED_TRACE(owner + " | " + file);
    auto placed = place_web_extension(base_.string(), owner, kModule, file);
    ASSERT_FALSE(placed.ok());
    EXPECT_NE(placed.error().message.find("must be single names"), std::string::npos) << placed.error().message;
  }
  EXPECT_TRUE(entries(base_).empty());
  auto missing = place_web_extension((root_ / "no-such-folder").string(), "pt.example.app", kModule, kFile);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("cannot find the folder " + (root_ / "no-such-folder").string()),
            std::string::npos)
      << missing.error().message;
}

TEST_F(PrivateModule, TheCheckWalksEveryFolderUpToTheRoot) {
  const uid_t user = ::geteuid();
  fs::create_directories(base_ / "a" / "b");
  fs::create_directory(top_ / "real");
  fs::create_directory_symlink(top_ / "real", top_ / "link");
  // Made through the link, so it really lies in top_/real/c. The case below asks for it by way of
  // the link and must be refused at the link, although the target exists.
  fs::create_directory(top_ / "link" / "c");
  write_file(top_ / "file", "x");
  const struct {
    const char* what;
    fs::path path;
    std::function<void()> change;
    std::string refused;  // empty: safe
  } cases[] = {
      {"a private tree", base_ / "a" / "b", [] {}, ""},
      {"a group-writable folder four levels up", base_ / "a" / "b",
       [this] { fs::permissions(top_, fs::perms(0775)); }, top_.string() + " may be written by others (mode 0775)"},
      {"a world-writable folder, sticky", base_ / "a" / "b", [this] { fs::permissions(top_ / "home", fs::perms(01777)); },
       (top_ / "home").string() + " may be written by others (mode 1777)"},
      {"the folder itself writable by others", base_ / "a" / "b",
       [this] { fs::permissions(base_ / "a" / "b", fs::perms(0757)); },
       (base_ / "a" / "b").string() + " may be written by others (mode 0757)"},
      {"a link in the middle", top_ / "link" / "c", [] {}, (top_ / "link").string() + " is a link"},
      {"a file in place of a folder", top_ / "file", [] {}, (top_ / "file").string() + " is not a folder"},
      {"a folder that is not there", top_ / "gone", [] {}, "cannot look at " + (top_ / "gone").string()},
      {"a relative path", "relative/path", [] {}, "is not an absolute path"},
      {"a \"..\" part", top_ / ".." / "top", [] {}, "has a \".\" or \"..\" part"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Undoes the mode changes of the case before. Otherwise top_, left at 0775 by the second case,
    // would be the reason found in later cases.
    for (const fs::path& folder : {top_, top_ / "home", base_, base_ / "a", base_ / "a" / "b"}) {
      fs::permissions(folder, fs::perms(0755));
    }
    c.change();
    auto why = unsafe_folder(c.path.string(), user);
    if (c.refused.empty()) {
      // The message is evaluated only when the check fails, which means that why holds a value, so
      // dereferencing it here is sound.
      EXPECT_FALSE(why.has_value()) << *why;
    } else {
      ASSERT_TRUE(why.has_value());
      EXPECT_NE(why->find(c.refused), std::string::npos) << *why;
    }
  }
  // Kept after the loop because top_ is not given back. All modes are 0755 again by then, so the
  // owner is the only reason left to find.
  if (user == 0) {
    ASSERT_EQ(::chown(top_.c_str(), 4242, 4242), 0);
    auto why = unsafe_folder(base_.string(), user);
    ASSERT_TRUE(why.has_value());
    EXPECT_EQ(*why, top_.string() + " belongs to another user (uid 4242)");
  }

  // Above the test's own tree: a private folder in the system's /tmp is refused for /tmp itself.
  struct stat tmp {};
  if (::lstat("/tmp", &tmp) == 0 && (tmp.st_mode & S_IWOTH) != 0) {
    std::string pattern = "/tmp/private-module-test.XXXXXX";
    // mkdtemp makes the folder 0700 and owned by this user, so it passes by itself and the reason
    // has to come from its parent.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    auto why = unsafe_folder(pattern, user);
    // Removed before the assertions, since a failed ASSERT would return and leave the folder in
    // /tmp.
    fs::remove(pattern);
    ASSERT_TRUE(why.has_value());
    EXPECT_EQ(why->rfind("/tmp may be written by others", 0), 0u) << *why;
  }
}

}  // namespace
