// Content type of a served page: from its leading bytes, else from its file extension.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace uvanto::pages {

// The type that the leading bytes announce (images, audio, video, fonts, archives, documents,
// executables, HTML, XML), or nothing when no signature matches.
std::optional<std::string_view> sniff_content_type(std::span<const std::uint8_t> bytes);

// The type for the text after the path's last "." (case-sensitive); "text/html" for anything else.
std::string_view content_type_for_extension(std::string_view path);

// The served type: the extension decides for ".svg" paths and for bytes that no signature (or only
// plain text) matches; otherwise the signature does.
std::string_view content_type_for(std::string_view path, std::span<const std::uint8_t> bytes);

}  // namespace uvanto::pages
