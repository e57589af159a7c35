/*
 * Answers pages' questions about paths by working on their text, and finds the system's and the
 * program's base folders by number. The functions in `paths` check their input before they take it
 * apart, and join() and resolve() end in normalize(), so their answers have no doubled slashes or
 * needless dots. under_base() builds on these to keep a relative path below a given folder. The
 * service at the end only reads arguments, calls these functions and wraps their results as JSON;
 * just `resolve` and `resolve_directory` ask the system for anything.
 */
#include "services/page_path.hpp"

#include <unistd.h>

#include <array>

#include "os/known_folders.hpp"
#include "services/page_args.hpp"
#include "uvanto/app.hpp"
#include "uvanto/context.hpp"

namespace uvanto::services {

namespace paths {

namespace {

// Empty names are dropped, so `/a//b/` gives `a` and `b`, and `/` gives none. The views point into
// the caller's text, which must outlive them. The loop also runs with `start` at the end of the
// text, finds nothing there and stops on the next test.
std::vector<std::string_view> names_of(std::string_view path) {
  std::vector<std::string_view> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) names.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return names;
}

// The last name of a checked path, or nothing when it has none.
std::optional<std::string_view> last_name(std::string_view path) {
  auto names = names_of(path);
  if (names.empty() || names.back() == "." || names.back() == "..") return std::nullopt;
  return names.back();
}

// Shared by basename() and extname() for paths such as `/`, `.` or `a/..`, whose last part is no
// file name.
Error no_name(std::string_view path) { return Error{"path has no file name: " + std::string(path)}; }

}  // namespace

// Others rely on this having passed: a checked path is not empty, so its front() may be read, and
// it has no NUL at which a system call would cut it short. Both limits count bytes, not
// characters.
std::optional<Error> check(std::string_view path) {
  if (path.empty()) return Error{"path is empty"};
  if (path.find('\0') != std::string_view::npos) return Error{"path contains a NUL character"};
  if (path.size() > kMaxPathBytes) {
    return Error{"path is " + std::to_string(path.size()) + " bytes long; at most " + std::to_string(kMaxPathBytes) +
                 " are allowed"};
  }
  for (auto name : names_of(path)) {
    if (name.size() > kMaxNameBytes) {
      return Error{"a name in the path is " + std::to_string(name.size()) + " bytes long; at most " +
                   std::to_string(kMaxNameBytes) + " are allowed"};
    }
  }
  return std::nullopt;
}

// Folds the path by its text alone, without asking the file system. `/a/./b/../c` becomes `/a/c`,
// and the result has no trailing slash unless it is `/` itself.
Result<std::string> normalize(std::string_view path) {
  if (auto error = check(path)) return *error;
  const bool absolute = path.front() == '/';
  std::vector<std::string_view> kept;
  for (auto name : names_of(path)) {
    if (name == ".") continue;
    if (name == "..") {
      // A `..` takes back the last real name. In a relative path with nothing left to take back it
      // is kept, so `../../x` stays as it is; at the root it is dropped, so `/../x` becomes `/x`.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(name);
      }
      continue;
    }
    kept.push_back(name);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  // Only a relative path that cancels itself out, such as `a/..`, gets here empty; an absolute one
  // still has its slash.
  if (out.empty()) out = ".";
  return out;
}

// An absolute part discards what came before it: `a`, `/b`, `c` give `/b/c`. Empty parts are
// skipped, and a list with nothing else in it gives `.`.
Result<std::string> join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (auto error = check(part)) return *error;
    if (part.front() == '/') {
      joined = part;
    } else {
      if (!joined.empty() && joined.back() != '/') joined += '/';
      joined += part;
    }
    // Tested in every round, so a long list can't build up a huge text first. The dereference is
    // valid because check() reports an error for any text over this limit.
    if (joined.size() > kMaxPathBytes) return *check(joined);
  }
  if (joined.empty()) return std::string(".");
  return normalize(joined);
}

// With `from` in front, relative parts start there, while an absolute part replaces it by the rule
// of join().
Result<std::string> resolve(const std::vector<std::string>& parts, const std::string& from) {
  std::vector<std::string> all{from};
  all.insert(all.end(), parts.begin(), parts.end());
  return join(all);
}

// Leaves out the last name and rebuilds the rest, so `/a/b/` gives `/a`, `/a` gives `/` and `a`
// gives `.`. Dots are not folded: `a/..` gives `a`.
Result<std::string> dirname(std::string_view path) {
  if (auto error = check(path)) return *error;
  auto names = names_of(path);
  const bool absolute = path.front() == '/';
  if (names.size() <= 1) return std::string(absolute ? "/" : ".");
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    if (i > 0) out += '/';
    out += names[i];
  }
  return out;
}

Result<std::string> basename(std::string_view path, const std::optional<std::string>& ext) {
  if (auto error = check(path)) return *error;
  auto name = last_name(path);
  if (!name) return no_name(path);
  std::string out(*name);
  // The ending is compared as plain text, dot included: `photo.png` without `.png` is `photo`,
  // without `png` it is `photo.`. The name must be longer than the ending, so a file called `.png`
  // keeps its name and the answer is never empty.
  if (ext && !ext->empty() && out.size() > ext->size() && out.compare(out.size() - ext->size(), ext->size(), *ext) == 0) {
    out.resize(out.size() - ext->size());
  }
  return out;
}

Result<std::string> extname(std::string_view path) {
  if (auto error = check(path)) return *error;
  auto name = last_name(path);
  if (!name) return no_name(path);
  std::size_t dot = name->rfind('.');
  // A leading dot marks a hidden file, not an extension.
  if (dot == std::string_view::npos || dot == 0) return std::string();
  // The text after the last dot, without the dot: `a.tar.gz` gives `gz`, and `a.` gives an empty
  // text.
  return std::string(name->substr(dot + 1));
}

Result<bool> is_absolute(std::string_view path) {
  if (auto error = check(path)) return *error;
  return path.front() == '/';
}

}  // namespace paths

// Turns the number a page sends into a folder. An unknown number and a folder the system doesn't
// have are separate errors, the second one naming the folder.
Result<std::filesystem::path> base_directory(std::uint32_t number, const std::string& identifier,
                                             const std::string& product_name) {
  using D = BaseDirectory;
  using Path = std::optional<std::filesystem::path>;
  // Passes a missing base on as missing, so the calls can be nested, as for AppLog, without a test
  // at each step.
  auto under = [](const Path& base, const std::string& name) -> Path {
    if (!base) return std::nullopt;
    return *base / name;
  };
  struct Known {
    D directory;
    const char* name;
  };
  // The place in this list is the number pages use, counted from 1: 1 is Audio and 23 is Template.
  // Moving or inserting an entry changes what existing numbers mean.
  static constexpr std::array<Known, 23> kNames{{{D::Audio, "Audio"},         {D::Cache, "Cache"},
                                                 {D::Config, "Config"},       {D::Data, "Data"},
                                                 {D::LocalData, "LocalData"}, {D::Document, "Document"},
                                                 {D::Download, "Download"},   {D::Picture, "Picture"},
                                                 {D::Public, "Public"},       {D::Video, "Video"},
                                                 {D::Resource, "Resource"},   {D::Temp, "Temp"},
                                                 {D::AppConfig, "AppConfig"}, {D::AppData, "AppData"},
                                                 {D::AppLocalData, "AppLocalData"}, {D::AppCache, "AppCache"},
                                                 {D::AppLog, "AppLog"},       {D::Desktop, "Desktop"},
                                                 {D::Executable, "Executable"}, {D::Font, "Font"},
                                                 {D::Home, "Home"},           {D::Runtime, "Runtime"},
                                                 {D::Template, "Template"}}};
  // Zero is refused first, since the index below subtracts one and would wrap.
  if (number < 1 || number > kNames.size()) return Error{"unknown base directory " + std::to_string(number)};
  const D directory = kNames[number - 1].directory;
  Path found;
  switch (directory) {
    case D::Audio: found = os::user_dir("XDG_MUSIC_DIR"); break;
    case D::Cache: found = os::cache_dir(); break;
    case D::Config: found = os::config_dir(); break;
    // Data and LocalData share one folder here, and so do AppData and AppLocalData below.
    case D::Data:
    case D::LocalData: found = os::local_data_dir(); break;
    case D::Document: found = os::user_dir("XDG_DOCUMENTS_DIR"); break;
    case D::Download: found = os::user_dir("XDG_DOWNLOAD_DIR"); break;
    case D::Picture: found = os::user_dir("XDG_PICTURES_DIR"); break;
    case D::Public: found = os::user_dir("XDG_PUBLICSHARE_DIR"); break;
    case D::Video: found = os::user_dir("XDG_VIDEOS_DIR"); break;
    case D::Resource: found = os::resource_dir(product_name); break;
    case D::Temp: found = os::temp_dir(); break;
    case D::AppConfig: found = under(os::config_dir(), identifier); break;
    case D::AppData:
    case D::AppLocalData: found = under(os::local_data_dir(), identifier); break;
    case D::AppCache: found = under(os::cache_dir(), identifier); break;
    case D::AppLog: found = under(under(os::local_data_dir(), identifier), "logs"); break;
    case D::Desktop: found = os::user_dir("XDG_DESKTOP_DIR"); break;
    case D::Executable: found = os::executable_dir(); break;
    case D::Font: found = under(os::local_data_dir(), "fonts"); break;
    case D::Home: found = os::home_dir(); break;
    case D::Runtime: found = os::runtime_dir(); break;
    case D::Template: found = os::user_dir("XDG_TEMPLATES_DIR"); break;
  }
  if (!found) return Error{"the " + std::string(kNames[number - 1].name) + " folder is not set on this system"};
  return *found;
}

// Both an empty path and one that folds to `.` give the base itself. An absolute path is refused,
// because join() would let it replace the base.
Result<std::string> under_base(const std::filesystem::path& base, std::string_view path) {
  if (path.empty()) return base.string();
  if (auto error = paths::check(path)) return *error;
  if (path.front() == '/') return Error{"path must be relative to the base folder: " + std::string(path)};
  UVANTO_TRY(inside, paths::normalize(path));
  // After folding, a path that climbs out can only begin with `..`: `a/../../b` becomes `../b` and
  // is refused, while `a/../b` becomes `b` and passes. Testing for `../` with its slash lets a
  // name such as `..data` through.
  if (inside == ".." || inside.rfind("../", 0) == 0) {
    return Error{"path leaves the base folder: " + std::string(path)};
  }
  if (inside == ".") return base.string();
  return paths::join({base.string(), inside});
}

namespace {

// Lets the operations return a text result directly, with its error passed on unchanged.
Result<nlohmann::json> text_answer(Result<std::string> result) {
  if (!result.ok()) return result.error();
  return nlohmann::json(result.value());
}

class PathService final : public Service {
 public:
  std::string name() const override { return "path"; }

  bool invoke(AppHandle& handle, Invocation& call) override {
    // None of the entries captures anything, so one static table can serve the whole program.
    static const OperationTable kOperations{
        {"normalize",
         [](AppHandle&, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(path, args.text("path"));
           return text_answer(paths::normalize(path));
         }},
        {"join",
         [](AppHandle&, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(parts, args.texts("paths"));
           return text_answer(paths::join(parts));
         }},
        {"resolve",
         [](AppHandle&, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(parts, args.texts("paths"));
           std::error_code ec;
           // Read anew on each call, so the answer follows the process's working folder as it is
           // at that moment.
           auto here = std::filesystem::current_path(ec);
           if (ec) return Error{"the working folder cannot be read: " + ec.message()};
           return text_answer(paths::resolve(parts, here.string()));
         }},
        {"dirname",
         [](AppHandle&, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(path, args.text("path"));
           return text_answer(paths::dirname(path));
         }},
        {"basename",
         [](AppHandle&, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(path, args.text("path"));
           UVANTO_TRY(ext, args.optional_text("ext"));
           return text_answer(paths::basename(path, ext));
         }},
        {"extname",
         [](AppHandle&, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(path, args.text("path"));
           return text_answer(paths::extname(path));
         }},
        {"is_absolute",
         [](AppHandle&, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(path, args.text("path"));
           UVANTO_TRY(absolute, paths::is_absolute(path));
           return nlohmann::json(absolute);
         }},
        {"resolve_directory",
         [](AppHandle& app, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(directory, args.number("directory"));
           UVANTO_TRY(path, args.optional_text("path"));
           const auto& config = app.context().config;
           UVANTO_TRY(base, base_directory(directory, config.identifier, config.product_name.value_or("")));
           // Without a `path` the answer is the base folder itself.
           return text_answer(under_base(base, path.value_or("")));
         }},
    };
    return answer_from(kOperations, handle, call);
  }
};

}  // namespace

std::unique_ptr<Service> make_path_service() { return std::make_unique<PathService>(); }

}  // namespace uvanto::services
