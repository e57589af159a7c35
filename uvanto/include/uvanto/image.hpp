// An optional picture of 8-bit straight-alpha RGBA pixels, row by row from the top.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace uvanto {

class Image {
 public:
  // Absent.
  Image() = default;

  // Present, pointing at bytes that live as long as the program (read-only data). The caller
  // guarantees rgba.size() == width * height * 4.
  static Image borrowed(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
    Image image;
    image.pixels_ = rgba;
    image.width_ = width;
    image.height_ = height;
    return image;
  }

  // Present, owning its bytes.
  static Image owned(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
    Image image;
    image.pixels_ = std::move(rgba);
    image.width_ = width;
    image.height_ = height;
    return image;
  }

  bool present() const { return pixels_.index() != 0; }
  bool is_borrowed() const { return pixels_.index() == 1; }
  bool is_owned() const { return pixels_.index() == 2; }

  std::span<const std::uint8_t> rgba() const {
    if (const auto* view = std::get_if<1>(&pixels_)) return *view;
    if (const auto* bytes = std::get_if<2>(&pixels_)) return *bytes;
    return {};
  }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

  // A present image with owned pixels equal to these (absent stays absent).
  Image to_owned() const {
    if (!present()) return {};
    auto bytes = rgba();
    return owned(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), width_, height_);
  }

 private:
  std::variant<std::monostate, std::span<const std::uint8_t>, std::vector<std::uint8_t>> pixels_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

// Why a present image cannot become a native window icon (a width or height of 0, a byte count that
// is not a multiple of 4, or a pixel count other than width × height), or nothing when it can.
std::optional<std::string> icon_conversion_error(const Image& image);

}  // namespace uvanto
