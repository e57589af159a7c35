// The page service "image": pictures that pages make from pixels, from PNG bytes or from a PNG file
// of the program's own folders, for menu items and tray icons.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/known_folders.hpp"
#include "os/read_link.hpp"
#include "services/page_args.hpp"
#include "services/page_path.hpp"
#include "services/page_ui.hpp"
#include "services/png.hpp"
#include "uvanto/app.hpp"
#include "uvanto/context.hpp"

namespace uvanto::services {

namespace {

// The byte right after the root must be a slash, so the root `/data/app` admits `/data/app/x.png`
// but neither `/data/app2/x.png` nor the folder itself. Both sides are expected without a trailing
// slash, as normalize() and canonical() give them. The root `/` already ends in its slash and is
// answered first.
bool inside(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// Closes the descriptor however the reading ends.
struct Descriptor {
  // -1 stands for nothing opened, which the destructor skips.
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// The refusals in read_image_file() share this one text, so the answer doesn't show which of the
// checks turned the path down.
std::string image_path_refusal(std::string_view path) {
  return "image path refused: `" + std::string(path) +
         "`: images are read only from regular files inside the program's data folder or its resource folder";
}

// Narrows the path in stages: its text against the roots as written, its resolved form against the
// resolved roots, then the opened descriptor itself. Only after the last of these are the size and
// the bytes looked at.
Result<std::vector<std::uint8_t>> read_image_file(std::string_view path,
                                                  const std::vector<std::filesystem::path>& roots) {
  if (auto error = paths::check(path)) return *error;
  const Error refused{image_path_refusal(path)};
  if (path.front() != '/') return refused;
  // `..` is refused before normalize() can fold it away. `/data/app/x/../y.png` would turn into
  // `/data/app/y.png`, while the system, if `x` is a link, would walk to another folder. Whole
  // names are compared, so `a..b` passes.
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (path.substr(start, slash - start) == "..") return refused;
    start = slash + 1;
  }
  UVANTO_TRY(written, paths::normalize(path));

  // The roots as written and with their own links followed (a data folder under a linked home).
  std::vector<std::string> lexical;
  // A root that can't be resolved, for example because it doesn't exist yet, stays out of this
  // list, so no file passes the later checks on its account.
  std::vector<std::string> real;
  for (const auto& root : roots) {
    auto normal = paths::normalize(root.string());
    // normalize() never gives an empty text, so front() is valid here. A relative root is skipped,
    // since the paths compared with it are absolute.
    if (!normal.ok() || normal.value().front() != '/') continue;
    lexical.push_back(normal.value());
    std::error_code ec;
    auto resolved = std::filesystem::canonical(root, ec);
    if (!ec) real.push_back(resolved.string());
  }
  auto within = [](const std::string& candidate, const std::vector<std::string>& folders) {
    for (const auto& folder : folders) {
      if (inside(candidate, folder)) return true;
    }
    return false;
  };
  // Nothing outside the folders is touched, so a refusal says nothing of what lies there.
  if (!within(written, lexical)) return refused;

  std::error_code ec;
  // canonical() follows every link and needs the file to exist. The result is compared with the
  // resolved roots, because a link inside a folder may lead out of it.
  auto target = std::filesystem::canonical(written, ec);
  if (ec) return Error{"cannot read image file `" + std::string(path) + "`: " + ec.message()};
  if (!within(target.string(), real)) return refused;

  Descriptor file;
  // No following of a link swapped in since, and no waiting on a pipe.
  file.fd = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (file.fd < 0) {
    // With O_NOFOLLOW, ELOOP reports that the last name is a link. The path was resolved a moment
    // ago, so this counts as a refusal and not as a read error.
    if (errno == ELOOP) return refused;
    return Error{"cannot read image file `" + std::string(path) + "`: " + std::strerror(errno)};
  }
  struct stat st {};
  // The test is made on the open descriptor, so it speaks of the very file that will be read.
  // Folders, pipes and devices end here.
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return refused;
  // What was opened, wherever a change of the folders since the check has put it.
  auto opened = os::read_link("/proc/self/fd/" + std::to_string(file.fd));
  if (!opened.ok() || !within(opened.value(), real)) return refused;
  // Checked before the buffer is allocated, so the limit also bounds the memory taken. The shift
  // by 20 turns bytes into MiB: 3145728 would be shown as 3.
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxImageFileBytes) {
    return Error{"image file `" + std::string(path) + "` is larger than " + std::to_string(kMaxImageFileBytes >> 20) +
                 " MiB"};
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  // read() may deliver less than was asked for, so the loop goes on from `got` and repeats a call
  // that a signal interrupted. A file that grows meanwhile is read only up to the size taken
  // above.
  while (got < bytes.size()) {
    ssize_t n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{"cannot read image file `" + std::string(path) + "`: " + std::strerror(errno)};
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // A file that shrank after fstat() ends the loop early; the unread zero bytes are cut off.
  bytes.resize(got);
  return bytes;
}

namespace {

nlohmann::json image_answer(ResourceId rid, const Image& image) {
  return {{"rid", rid}, {"width", image.width()}, {"height", image.height()}};
}

// Expects four bytes a pixel, with the byte count matching the sides exactly. The size checks come
// before Image::owned(), which takes over the buffer.
Result<Image> image_from_pixels(const Args& args) {
  UVANTO_TRY(rgba, args.bytes("rgba"));
  UVANTO_TRY(width, args.number("width"));
  UVANTO_TRY(height, args.number("height"));
  if (width == 0 || height == 0) return Error{"an image needs a width and a height of at least 1"};
  if (width > kMaxImageSide || height > kMaxImageSide) {
    return Error{"image too large: at most " + std::to_string(kMaxImageSide) + " pixels on each side"};
  }
  // Widening the first factor makes the whole product 64-bit, so large sides can't wrap and match
  // a short buffer. A picture of 2 × 3 pixels needs 24 bytes.
  const std::uint64_t needed = std::uint64_t{width} * height * 4;
  if (rgba.size() != needed) {
    return Error{"image data has " + std::to_string(rgba.size()) + " bytes, but " + std::to_string(width) + " × " +
                 std::to_string(height) + " RGBA pixels need " + std::to_string(needed)};
  }
  return Image::owned(std::move(rgba), width, height);
}

// Operations take one of three ways: the two that decode a PNG answer later from a worker, those
// in the table return JSON at once, and `rgba` answers with raw bytes.
class ImageService final : public Service {
 public:
  std::string name() const override { return "image"; }

  bool invoke(AppHandle& app, Invocation& call) override {
    if (call.operation == "from_bytes" || call.operation == "from_path") {
      read_later(app, call);
      return true;
    }
    // rgba() is asked only when the table lacks the operation; false from both tells the caller
    // that this service doesn't know it.
    return answer_from(operations(), app, call) || rgba(app, call);
  }

 private:
  static const OperationTable& operations() {
    static const OperationTable kOperations{
        {"new",
         [](AppHandle& on, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(table, table_of(on, args));
           UVANTO_TRY(image, image_from_pixels(args));
           UVANTO_TRY(rid, table->add(std::make_shared<ImageResource>(image)));
           return image_answer(rid, image);
         }},
        {"size",
         [](AppHandle& on, const Args& args) -> Result<nlohmann::json> {
           UVANTO_TRY(image, image_of(on, args));
           return nlohmann::json{{"width", image->image.width()}, {"height", image->image.height()}};
         }},
    };
    return kOperations;
  }

  // Raw bytes: the page gets them as an ArrayBuffer.
  static bool rgba(AppHandle& app, Invocation& call) {
    // Kept out of the table because an Operation can only return JSON.
    if (call.operation == "rgba") {
      auto args = Args::of(call);
      // A failure to read the arguments is carried over into the image's result type, so the one
      // test below covers both.
      auto image = args.ok() ? image_of(app, args.value()) : Result<std::shared_ptr<ImageResource>>(args.error());
      if (!image.ok()) {
        call.respond.error(image.error().message);
      } else {
        auto pixels = image.value()->image.rgba();
        call.respond.ok_bytes(std::vector<std::uint8_t>(pixels.begin(), pixels.end()));
      }
      return true;
    }
    return false;
  }

  static Result<std::shared_ptr<ResourceTable>> table_of(AppHandle& app, const Args& args) {
    // Resource numbers are looked up among those of the calling page's window.
    auto table = app.resources(args.call().window_label);
    if (!table) return Error{"window not found: " + args.call().window_label};
    return table;
  }

  static Result<std::shared_ptr<ImageResource>> image_of(AppHandle& app, const Args& args) {
    UVANTO_TRY(table, table_of(app, args));
    UVANTO_TRY(rid, args.number("rid"));
    return table->get<ImageResource>(rid);
  }

  // Reading a file and unpacking a picture take time: both run on a worker, and the answer goes
  // back from there.
  static void read_later(AppHandle& app, Invocation& call) {
    // Everything that needs `call` or `app` is read here, before the worker starts; the job gets
    // only values of its own.
    auto args = Args::of(call);
    if (!args.ok()) {
      call.respond.error(args.error().message);
      return;
    }
    auto table = table_of(app, args.value());
    if (!table.ok()) {
      call.respond.error(table.error().message);
      return;
    }
    std::function<Result<std::vector<std::uint8_t>>()> source;
    if (call.operation == "from_bytes") {
      auto bytes = args->bytes("bytes");
      if (!bytes.ok()) {
        call.respond.error(bytes.error().message);
        return;
      }
      source = [bytes = std::move(bytes).value()]() -> Result<std::vector<std::uint8_t>> { return bytes; };
    } else {
      auto path = args->text("path");
      if (!path.ok()) {
        call.respond.error(path.error().message);
        return;
      }
      const AppContext& context = app.context();
      std::vector<std::filesystem::path> roots;
      // A folder the system doesn't know is left out. With no roots at all, read_image_file()
      // refuses whatever path it gets.
      if (auto data = os::local_data_dir()) roots.push_back(*data / context.config.identifier);
      if (auto resources = os::resource_dir(context.config.product_name.value_or(""))) roots.push_back(*resources);
      source = [path = std::move(path).value(), roots = std::move(roots)] { return read_image_file(path, roots); };
    }
    Responder respond = call.respond;
    // The shared pointer keeps the table alive until the job is done.
    std::shared_ptr<ResourceTable> target = table.value();
    // Each way out of the job answers the page exactly once, so a new early return must answer
    // too.
    bool taken = app.run_on_worker([source = std::move(source), respond, target] {
      auto bytes = source();
      if (!bytes.ok()) {
        respond.error(bytes.error().message);
        return;
      }
      auto image = decode_png(bytes.value());
      if (!image.ok()) {
        respond.error(image.error().message);
        return;
      }
      auto rid = target->add(std::make_shared<ImageResource>(image.value()));
      if (!rid.ok()) {
        respond.error(rid.error().message);
        return;
      }
      respond.ok(image_answer(rid.value(), image.value()));
    });
    // A job that wasn't taken will not answer, so the page gets its error from here instead of
    // waiting.
    if (!taken) respond.error("the program is ending");
  }
};

}  // namespace

std::unique_ptr<Service> make_image_service() { return std::make_unique<ImageService>(); }

}  // namespace uvanto::services
