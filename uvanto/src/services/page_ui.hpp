// The page services "image", "menu" and "tray": what pages build (images, menu elements, tray
// icons) lives in the calling window's resource table, under the ids the answers give.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "uvanto/image.hpp"
#include "uvanto/menu.hpp"
#include "uvanto/resources.hpp"
#include "uvanto/service.hpp"

namespace uvanto::services {

struct ImageResource final : Resource {
  explicit ImageResource(Image picture) : image(std::move(picture)) {}
  Image image;  // present, owned, width × height × 4 bytes
};

struct MenuResource final : Resource {
  explicit MenuResource(std::shared_ptr<detail::MenuNode> element) : node(std::move(element)) {}
  std::shared_ptr<detail::MenuNode> node;  // a menu or one of its elements
};

struct TrayResource final : Resource {
  explicit TrayResource(std::string icon) : id(std::move(icon)) {}
  std::string id;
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
