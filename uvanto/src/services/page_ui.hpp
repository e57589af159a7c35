// The page services "image", "menu" and "tray": what pages build (images, menu elements, tray
// icons) lives in the calling window's resource table, under the ids the answers give.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uvanto/image.hpp"
#include "uvanto/menu.hpp"
#include "uvanto/resources.hpp"
#include "uvanto/service.hpp"
#include "uvanto/tray.hpp"

namespace uvanto::services {

struct ImageResource final : Resource {
  explicit ImageResource(Image picture) : image(std::move(picture)) {}
  std::uint64_t size_in_bytes() const override { return image.rgba().size(); }
  Image image;  // present, owned, width × height × 4 bytes
};

struct MenuResource final : Resource {
  explicit MenuResource(std::shared_ptr<detail::MenuNode> element) : node(std::move(element)) {}
  std::shared_ptr<detail::MenuNode> node;  // a menu or one of its elements
};

// A tray icon that a page made. The page knows it by `id`, a name among its own window's icons only;
// the icon itself has an id of the platform's, which no page sees, so no page name can reach an icon
// that native code or another window made. The icon leaves the notification area with the entry:
// closed by the page, or with its window's table (another document, the window's end).
class TrayResource final : public Resource {
 public:
  TrayResource(std::string page_id, std::string platform_id, const std::shared_ptr<detail::AppCore>& core)
      : id(std::move(page_id)), platform_id_(std::move(platform_id)), core_(core) {}
  ~TrayResource() override;
  TrayResource(const TrayResource&) = delete;
  TrayResource& operator=(const TrayResource&) = delete;

  const std::string id;
  // The icon while it is in the notification area (an error naming `id` once it is not).
  Result<TrayIcon> icon() const;
  // Takes the icon out of the notification area, once; the error of the system's refusal.
  std::optional<Error> remove();

 private:
  const std::string platform_id_;
  // Weak: the table that holds this entry belongs to the core.
  std::weak_ptr<detail::AppCore> core_;
  std::mutex mutex_;
  bool removed_ = false;  // under mutex_
};

// Image files larger than this are not read.
inline constexpr std::uintmax_t kMaxImageFileBytes = 16U << 20;

// The text of every refusal of image|from_path.
std::string image_path_refusal(std::string_view path);

// The bytes of an image file that lies inside one of `roots`: an absolute path without "..",
// inside a root as written and once every link is followed, naming a regular file. Anything else is
// refused with image_path_refusal.
Result<std::vector<std::uint8_t>> read_image_file(std::string_view path, const std::vector<std::filesystem::path>& roots);

std::unique_ptr<Service> make_image_service();
std::unique_ptr<Service> make_menu_service();
std::unique_ptr<Service> make_tray_service();

}  // namespace uvanto::services
