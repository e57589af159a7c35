/*
 * Turns the bytes of an update package into a started installer. The leading bytes decide the
 * kind. A fresh private folder then takes either the package itself or the unpacked archive, which
 * is searched for its installer. Separate builders make the command line, and hand_over cleans up,
 * spawns the installer and ends the process. Archive work goes through the libzip table, so the
 * two public extract functions load it before the helpers touch it. The Linux form adds its own
 * kind test and a stricter search for a ".deb" file.
 */
#include "services/updater/install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "os/write_all.hpp"
#include "services/updater/libraries.hpp"
#include "uvanto/log.hpp"

// Passed to posix_spawnp, so the installer inherits this process's environment.
extern char** environ;

namespace uvanto::updater {

namespace fs = std::filesystem;

// Looks at leading bytes only. `starts` checks the length before it compares, so empty or very
// short input matches nothing and ends in the error.
Result<PackageKind> package_kind(std::span<const unsigned char> b) {
  auto starts = [&](std::initializer_list<unsigned char> prefix, std::size_t at = 0) {
    if (b.size() < at + prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
  };
  // "PK" 5 6 opens an archive without entries: it counts as a ZIP here and fails later, when no
  // installer is found in it. The last form needs eight bytes, "PK00" and then a normal entry
  // header at offset 4.
  if (starts({'P', 'K', 3, 4}) || starts({'P', 'K', 5, 6}) || starts({'P', 'K', 7, 8}) ||
      (starts({'P', 'K', '0', '0'}) && starts({'P', 'K', 3, 4}, 4))) {
    return PackageKind::Zip;
  }
  if (starts({'M', 'Z'})) return PackageKind::Nsis;
  if (starts({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return PackageKind::Msi;
  return Error{"invalid updater binary format"};
}

// mkdir tests for the name and takes it in one step, so no other process can slip in between. Only
// EEXIST draws a new name, up to 100 times; another error, such as a missing parent, ends the
// search at once. Mode 0700 keeps other users out of the folder.
Result<fs::path> make_update_folder(const fs::path& parent, std::string_view package_name, std::string_view version) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  auto sodium = sodium_library();
  if (!sodium) return sodium.error();
  const std::string prefix = std::string(package_name) + "-" + std::string(version) + "-updater-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 6; ++i) {
      // randombytes_uniform answers an evenly spread number below its argument, here 62 (26 + 26 +
      // 10 characters), so the index stays inside the alphabet.
      name += alphabet[sodium.value()->randombytes_uniform(static_cast<std::uint32_t>(alphabet.size()))];
    }
    fs::path folder = parent / name;
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    if (errno != EEXIST) return Error{folder.string() + ": " + std::strerror(errno)};
  }
  return Error{"no unused name for the update folder under " + parent.string()};
}

// Every kind but Msi gets ".exe". write_installer calls this only after the Zip case has returned.
std::string installer_file_name(std::string_view package_name, std::string_view version, PackageKind kind) {
  return std::string(package_name) + "-" + std::string(version) + "-installer" + (kind == PackageKind::Msi ? ".msi" : ".exe");
}

namespace {

// Only reached once extract_zip has opened the library.
const ZipLibrary& libzip() { return *zip_library().value(); }

// Discarding closes the archive without writing anything back, which fits an archive opened
// read-only. It also frees the source the archive was opened from.
struct ZipCloser {
  void operator()(zip_t* z) const { libzip().discard(z); }
};
// The result of fclose is dropped; write_entry learns of read errors from fread.
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { libzip().fclose(f); }
};

// The entry's name as path components below the folder, or nullopt for a name that would leave it.
std::optional<std::vector<std::string>> safe_components(std::string_view name) {
  // Refusing the empty name here also lets extract_source call name.back() on what passes.
  if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;  // a drive letter
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Both slashes separate, whatever system packed the archive. Empty and "." parts are dropped:
  // "a/./b\c" gives a, b, c. A ".." is refused even where the path would stay inside, as in
  // "a/../b".
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

// Unpacks one entry in chunks of 64 KiB. `total` runs on across all entries of the archive, and
// each chunk is counted before it is written, so the bytes on disk stay within the limit. A
// failure leaves the partial file behind for the caller to remove.
std::optional<Error> write_entry(zip_t* za, zip_uint64_t index, const fs::path& target, std::uint64_t& total,
                                 const ExtractLimits& limits) {
  std::unique_ptr<zip_file_t, ZipFileCloser> file(libzip().fopen_index(za, index, 0));
  if (!file) return Error{libzip().strerror(za)};
  // O_EXCL makes a second entry of the same name fail instead of replacing the first, O_NOFOLLOW
  // refuses a link as the last component, and O_CLOEXEC keeps the descriptor out of programs
  // started meanwhile.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Error{target.string() + ": " + std::strerror(errno)};
  std::array<char, 64 * 1024> buf;
  // Kept rather than returned from inside the loop, so that each way out passes the close below.
  std::optional<Error> failure;
  for (;;) {
    zip_int64_t n = libzip().fread(file.get(), buf.data(), buf.size());
    if (n < 0) {
      failure = Error{libzip().file_strerror(file.get())};
      break;
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > limits.max_total_size) {
      failure = Error{"the update archive unpacks to more than " + std::to_string(limits.max_total_size) + " bytes"};
      break;
    }
    if (const int error = os::write_all(fd, buf.data(), static_cast<std::size_t>(n)); error != 0) {
      failure = Error{target.string() + ": " + std::strerror(error)};
      break;
    }
  }
  // close can report a write error that came late, so it counts as a failure too, unless an
  // earlier one is already held.
  if (::close(fd) != 0 && !failure) failure = Error{target.string() + ": " + std::strerror(errno)};
  return failure;
}

}  // namespace

namespace {

// Takes over both `source` and `error`; the callers must not touch them afterwards. Once the
// archive is open it owns the source, and ZipCloser releases both. If opening fails the source
// still belongs to us and is freed by hand. A first pass adds up declared sizes, a second one
// writes.
std::optional<Error> extract_source(zip_source_t* source, zip_error_t& error, const fs::path& folder,
                                    const ExtractLimits& limits) {
  std::unique_ptr<zip_t, ZipCloser> za(libzip().open_from_source(source, ZIP_RDONLY, &error));
  if (!za) {
    // The text is fetched before error_fini, which releases the storage it may lie in.
    Error e{libzip().error_strerror(&error)};
    libzip().source_free(source);
    libzip().error_fini(&error);
    return e;
  }
  libzip().error_fini(&error);

  const zip_int64_t count = libzip().get_num_entries(za.get(), 0);
  // A negative count is libzip's error answer and takes the same exit, so the casts to unsigned in
  // the loops below see only zero up to the limit.
  if (count < 0 || static_cast<std::uint64_t>(count) > limits.max_entries) {
    return Error{"the update archive holds more than " + std::to_string(limits.max_entries) + " entries"};
  }
  const Error too_large{"the update archive unpacks to more than " + std::to_string(limits.max_total_size) + " bytes"};
  // The sizes the archive declares, summed before anything is written: a bomb leaves no trace on the
  // disk. The bytes actually unpacked are counted as well, in case the declared sizes lie.
  std::uint64_t declared = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t stat;
    libzip().stat_init(&stat);
    if (libzip().stat_index(za.get(), i, 0, &stat) != 0) return Error{libzip().strerror(za.get())};
    // An entry that declares no size is left out of this sum; write_entry still counts its bytes.
    if ((stat.valid & ZIP_STAT_SIZE) == 0) continue;
    // The size is tested alone first, so a huge declared value cannot wrap the sum. With a limit
    // of 1000 and 600 declared so far, an entry of 500 makes 1100 and is refused.
    if (stat.size > limits.max_total_size || declared + stat.size > limits.max_total_size) return too_large;
    declared += stat.size;
  }
  std::uint64_t total = 0;
  // Names and links are checked entry by entry here, so a refusal may come after earlier entries
  // were written. Clearing the folder is the caller's part.
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* raw_name = libzip().get_name(za.get(), i, ZIP_FL_ENC_GUESS);
    if (raw_name == nullptr) return Error{libzip().strerror(za.get())};
    const std::string_view name = raw_name;
    auto parts = safe_components(name);
    if (!parts) return Error{"the update archive holds an entry outside its folder: " + std::string(name)};
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    // For entries made on Unix the upper 16 bits hold the file mode: 0xA1FF0000 shifted is octal
    // 120777, whose type bits 120000 mean a link. Entries whose attributes cannot be read go on as
    // ordinary ones, since write_entry creates nothing but regular files.
    if (libzip().file_get_external_attributes(za.get(), i, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX &&
        ((attributes >> 16) & S_IFMT) == S_IFLNK) {
      return Error{"the update archive holds a symbolic link: " + std::string(name)};
    }
    fs::path target = folder;
    for (const auto& part : *parts) target /= part;
    const bool is_folder = name.back() == '/' || name.back() == '\\';
    std::error_code ec;
    // Parents are created for files as well, because an archive need not list its folders. A
    // folder that already exists is no error.
    fs::create_directories(is_folder ? target : target.parent_path(), ec);
    if (ec) return Error{target.string() + ": " + ec.message()};
    // A name such as "." has no components left, and its target would be the folder itself.
    if (is_folder || parts->empty()) continue;
    if (auto failure = write_entry(za.get(), i, target, total, limits)) return failure;
  }
  return std::nullopt;
}

}  // namespace

// The library must be loaded before the first libzip() call, which takes the table without a
// check.
std::optional<Error> extract_zip(std::span<const unsigned char> bytes, const fs::path& folder,
                                 const ExtractLimits& limits) {
  if (auto loaded = zip_library(); !loaded) return loaded.error();
  zip_error_t error;
  libzip().error_init(&error);
  // The 0 leaves the buffer with the caller: libzip reads from `bytes` directly and does not free
  // it, so the span must stay valid until extract_source returns.
  zip_source_t* source = libzip().source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    Error e{libzip().error_strerror(&error)};
    libzip().error_fini(&error);
    return e;
  }
  return extract_source(source, error, folder, limits);
}

std::optional<Error> extract_zip_file(const fs::path& archive, const fs::path& folder, const ExtractLimits& limits) {
  if (auto loaded = zip_library(); !loaded) return loaded.error();
  zip_error_t error;
  libzip().error_init(&error);
  // Start 0 and length -1 take the file from its beginning to its end.
  zip_source_t* source = libzip().source_file_create(archive.c_str(), 0, -1, &error);
  if (source == nullptr) {
    Error e{libzip().error_strerror(&error)};
    libzip().error_fini(&error);
    return e;
  }
  return extract_source(source, error, folder, limits);
}

// Stops at the first match in the directory's own order, which is not sorted. The extension is
// compared with its case, so "Setup.EXE" is passed over.
Result<FoundInstaller> find_installer(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // A folder named like an installer is no installer (links never get this far: extraction refuses them).
    std::error_code type_error;
    // An entry whose type cannot be read counts as not regular and is skipped; its error does not
    // end the search.
    if (!it->is_regular_file(type_error)) continue;
    const auto extension = it->path().extension();
    if (extension == ".exe") return FoundInstaller{it->path(), PackageKind::Nsis};
    if (extension == ".msi") return FoundInstaller{it->path(), PackageKind::Msi};
  }
  // The loop also stops on a failed read of the directory, which must not be reported as a missing
  // installer.
  if (ec) return Error{folder.string() + ": " + ec.message()};
  return Error{"binary for the current target not found in the archive"};
}

// The kind is settled before the folder is made, so unknown bytes leave nothing on disk. Once the
// folder exists, each failure goes through give_up, which removes it with all it holds. On success
// the folder stays, and removing it later falls to the caller.
Result<FoundInstaller> write_installer(std::span<const unsigned char> bytes, const fs::path& parent,
                                       std::string_view package_name, std::string_view version,
                                       const ExtractLimits& limits) {
  auto kind = package_kind(bytes);
  if (!kind) return kind.error();
  auto folder = make_update_folder(parent, package_name, version);
  if (!folder) return folder.error();
  // Errors of the removal are ignored so that the caller sees the failure that led here.
  auto give_up = [&](Error e) -> Result<FoundInstaller> {
    std::error_code ignored;
    fs::remove_all(folder.value(), ignored);
    return e;
  };
  if (kind.value() == PackageKind::Zip) {
    if (auto failure = extract_zip(bytes, folder.value(), limits)) return give_up(*failure);
    auto found = find_installer(folder.value());
    if (!found) return give_up(found.error());
    return found;
  }
  const fs::path file = folder.value() / installer_file_name(package_name, version, kind.value());
  if (auto failure = write_new_file(file, bytes)) return give_up(*failure);
  return FoundInstaller{file, kind.value()};
}

std::string quote_windows_argument(std::string_view arg) {
  const bool enclose = arg.empty() || arg.find_first_of(" \t/") != std::string_view::npos;
  std::string out;
  if (enclose) out += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Doubles the run and adds one more to escape the quote: one backslash before a quote
      // becomes three.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  if (enclose) {
    // The run now stands before the closing quote, which it would escape if it were not doubled.
    // Without enclosing quotes it goes out unchanged.
    out.append(backslashes * 2, '\\');
    out += '"';
  } else {
    out.append(backslashes, '\\');
  }
  return out;
}

// The result lands inside the quoted value that msi_launch builds, where two quotes stand for one.
// The wrapping quotes are therefore written double, and a quote in the argument becomes four. So a
// b turns into ""a b"", and an argument with neither blank nor quote stays as it is.
std::string escape_installer_property(std::string_view arg) {
  if (arg.empty()) return "\"\"\"\"";
  if (arg.find_first_of(" \"") == std::string_view::npos) return std::string(arg);
  std::string escaped;
  for (char c : arg) {
    if (c == '"') {
      escaped += "\"\"\"\"";
    } else {
      escaped += c;
    }
  }
  // For an option only the value is wrapped: --name=my file becomes --name=""my file"". Escaping
  // adds nothing but quotes, so the first "=" is still the argument's own.
  const auto eq = escaped.find('=');
  if (escaped.front() == '-' && eq != std::string::npos) {
    return escaped.substr(0, eq) + "=\"\"" + escaped.substr(eq + 1) + "\"\"";
  }
  return "\"\"" + escaped + "\"\"";
}

// Adds no quoting: the elements appear just as the launch builders wrote them.
std::string Launch::joined_arguments() const {
  std::string out;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i) out += ' ';
    out += arguments[i];
  }
  return out;
}

// BasicUi adds no mode switch. The program's own arguments follow /ARGS, each quoted, and the
// installer's arguments come last and unquoted. Quiet with own argument a b and installer argument
// /X gives /S /R /UPDATE /ARGS "a b" /X.
Launch nsis_launch(const fs::path& installer, InstallMode mode, const std::vector<std::string>& own_arguments,
                   const std::vector<std::string>& installer_arguments) {
  Launch launch{installer.string(), {}};
  auto& args = launch.arguments;
  if (mode == InstallMode::Quiet) args = {"/S", "/R"};
  if (mode == InstallMode::Passive) args = {"/P", "/R"};
  args.emplace_back("/UPDATE");
  args.emplace_back("/ARGS");
  for (const auto& arg : own_arguments) args.push_back(quote_windows_argument(arg));
  args.insert(args.end(), installer_arguments.begin(), installer_arguments.end());
  return launch;
}

Launch msi_launch(const fs::path& package, InstallMode mode, const std::vector<std::string>& own_arguments,
                  const std::vector<std::string>& installer_arguments, const std::optional<std::string>& systemroot) {
  // Without a system root the bare name is left to the path search of the start.
  Launch launch{systemroot ? *systemroot + "\\System32\\msiexec.exe" : std::string("msiexec.exe"), {}};
  auto& args = launch.arguments;
  args = {"/i", package.string(),
          mode == InstallMode::BasicUi ? "/qb+" : mode == InstallMode::Quiet ? "/quiet" : "/passive",
          "/promptrestart"};
  args.insert(args.end(), installer_arguments.begin(), installer_arguments.end());
  args.emplace_back("AUTOLAUNCHAPP=True");
  std::string own;
  for (std::size_t i = 0; i < own_arguments.size(); ++i) {
    if (i) own += ' ';
    own += escape_installer_property(own_arguments[i]);
  }
  // All own arguments travel in one property. For a b and c the element reads LAUNCHAPPARGS="""a
  // b"" c"; with none the value is an empty pair of quotes.
  args.push_back("LAUNCHAPPARGS=\"" + own + "\"");
  return launch;
}

Result<int> start_installer(const fs::path& installer, const Launch& launch) {
  std::error_code ec;
  // The files written here are created with mode 0644, so the owner's execute bit has to be added
  // before the start.
  fs::permissions(installer, fs::perms::owner_exec, fs::perm_options::add, ec);
  if (ec) return Error{installer.string() + ": " + ec.message()};
  // Owns the strings that argv points into. It must be complete before the first pointer is taken,
  // since growing the vector would move the strings.
  std::vector<std::string> storage;
  storage.push_back(launch.program);
  storage.insert(storage.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp answers the error number instead of setting errno, hence strerror(rc). A program
  // name without a slash is looked up in PATH.
  const int rc = ::posix_spawnp(&pid, launch.program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return Error{launch.program + ": " + std::strerror(rc)};
  return static_cast<int>(pid);
}

// The parameter `exit` hides the C library's function of that name. With std::_Exit no destructor
// or atexit handler runs, so whatever must be released belongs in `clean_up`, which comes before
// the start.
void hand_over(const fs::path& installer, const Launch& launch, const std::function<void()>& clean_up,
               const std::function<void(int)>& exit) {
  UVANTO_LOG_HERE(log::Level::Debug, "uvanto::updater", "running on_before_exit hook");
  clean_up();
  // Whether it started or not, the program ends here: the installer is meant to bring it back.
  (void)start_installer(installer, launch);
  exit(0);
}

// ---- the Linux form ----------------------------------------------------------------------------

Result<LinuxPackageKind> linux_package_kind(std::span<const unsigned char> b) {
  // An ar archive's first member header: a 16-byte name (GNU ar ends it with "/", dpkg-deb with a
  // blank), sizes and modes, and the two end bytes "`\n" at 58.
  constexpr std::string_view magic = "!<arch>\n";
  // With the 8 bytes of the magic, 68 bytes are needed before the text is cut up; shorter input
  // goes straight on to package_kind. The end bytes then lie at 8 + 58 = 66.
  constexpr std::size_t header = 60;
  if (b.size() >= magic.size() + header) {
    const std::string_view text(reinterpret_cast<const char*>(b.data()), magic.size() + header);
    const std::string_view name = text.substr(magic.size(), 16);
    // The name field is compared at its full 16 bytes with the padding, so a longer name that
    // merely begins the same does not match.
    if (text.substr(0, magic.size()) == magic && (name == "debian-binary   " || name == "debian-binary/  ") &&
        text.substr(magic.size() + 58, 2) == "`\n") {
      return LinuxPackageKind::Deb;
    }
  }
  auto kind = package_kind(b);
  if (!kind) return kind.error();
  switch (kind.value()) {
    case PackageKind::Zip: return LinuxPackageKind::Zip;
    case PackageKind::Nsis:
      return Error{"the update package is a Windows setup program (NSIS), which this Linux build cannot install"};
    case PackageKind::Msi:
      return Error{"the update package is a Windows Installer package (.msi), which this Linux build cannot install"};
  }
  // Every enumerator returns above; this line covers a value outside the enum.
  return Error{"invalid updater binary format"};
}

// Walks the whole tree and does not stop at the first hit, because a second package anywhere must
// turn the answer into an error.
Result<fs::path> find_deb_package(const fs::path& folder) {
  std::error_code ec;
  std::optional<fs::path> found;
  fs::recursive_directory_iterator it(folder, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != ".deb") continue;
    const std::string name = path.lexically_relative(folder).generic_string();
    if (found) return Error{"the update archive holds more than one \".deb\" package"};
    if (it.depth() != 0) return Error{"the update archive holds its \".deb\" package inside a folder: " + name};
    std::error_code stat_error;
    // symlink_status looks at the entry itself, so a link to a regular file is refused. So are a
    // folder named like a package and an entry whose status cannot be read.
    if (!fs::is_regular_file(fs::symlink_status(path, stat_error))) {
      return Error{"the update archive's \".deb\" entry is not a regular file: " + name};
    }
    found = path;
  }
  if (ec) return Error{folder.string() + ": " + ec.message()};
  if (!found) return Error{"binary for the current target not found in the archive"};
  return *found;
}

std::string deb_file_name(std::string_view package_name, std::string_view version) {
  return std::string(package_name) + "-" + std::string(version) + "-installer.deb";
}

std::optional<Error> write_new_file(const fs::path& file, std::span<const unsigned char> bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Error{file.string() + ": " + std::strerror(errno)};
  if (const int error = os::write_all(fd, bytes.data(), bytes.size()); error != 0) {
    ::close(fd);
    return Error{file.string() + ": " + std::strerror(error)};
  }
  // Success is answered only after the close, which may still report a failed write.
  if (::close(fd) != 0) return Error{file.string() + ": " + std::strerror(errno)};
  return std::nullopt;
}

}  // namespace uvanto::updater
