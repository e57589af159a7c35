/*
 * Decides the MIME type of a page resource from its leading bytes and, failing that, from its file
 * extension. content_type_for is the entry that combines the two: sniff_content_type tries the
 * container formats first, then a table of fixed signatures, then the weaker audio and markup
 * tests, and the first match wins. The order of these tests is therefore part of the result. The
 * types returned are views of string literals, so they stay valid after the input bytes are gone.
 */
#include "pages/content_type.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

namespace uvanto::pages {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Input too short to hold the signature is simply no match, which lets callers probe at any offset
// without checking the size themselves.
bool has_at(Bytes b, std::size_t offset, std::string_view sig) {
  if (b.size() < offset + sig.size()) return false;
  for (std::size_t i = 0; i < sig.size(); ++i) {
    // The cast matters where char is signed: a signature byte such as 0xFF would otherwise be
    // negative and never equal the unsigned input byte.
    if (b[offset + i] != static_cast<std::uint8_t>(sig[i])) return false;
  }
  return true;
}

// True when `needle` occurs in the first `limit` bytes.
bool contains(Bytes b, std::string_view needle, std::size_t limit) {
  // The whole needle has to lie within the limit: with a limit of 64, a four-byte needle is found
  // at offset 60 at the latest.
  std::size_t n = std::min(b.size(), limit);
  if (needle.empty() || needle.size() > n) return false;
  for (std::size_t i = 0; i + needle.size() <= n; ++i) {
    if (has_at(b, i, needle)) return true;
  }
  return false;
}

// An ISO media file starts with a four-byte box size, then "ftyp", then the four-byte major brand,
// hence the offsets 4 and 8 and the minimum of 12 bytes. The result points into the input; it is
// empty when there is no such box.
std::string_view ftyp_brand(Bytes b) {
  if (!has_at(b, 4, "ftyp") || b.size() < 12) return {};
  return std::string_view(reinterpret_cast<const char*>(b.data() + 8), 4);
}

bool is_one_of(std::string_view v, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

// ISO base media files name what they hold by the major brand of their "ftyp" box.
std::optional<std::string_view> sniff_iso_media(Bytes b) {
  std::string_view brand = ftyp_brand(b);
  if (brand.empty()) return std::nullopt;
  if (is_one_of(brand, {"avif", "avis"})) return "image/avif";
  if (is_one_of(brand, {"heic", "heix", "hevc", "hevx", "heim", "heis"})) return "image/heic";
  if (is_one_of(brand, {"mif1", "msf1"})) return "image/heif";
  // Brands are four characters long and padded with spaces, so the trailing blanks in these
  // literals are needed for a match.
  if (brand == "crx ") return "image/x-canon-cr3";
  if (brand == "qt  ") return "video/quicktime";
  if (is_one_of(brand, {"M4A ", "M4B "})) return "audio/mp4";
  if (brand == "M4V ") return "video/x-m4v";
  // Comparing three characters covers the numbered releases, such as "3gp4" and "3gp5".
  if (brand.substr(0, 3) == "3gp") return "video/3gpp";
  if (brand.substr(0, 3) == "3g2") return "video/3gpp2";
  // isom, iso2, mp41, mp42, avc1, dash and the other MP4 brands.
  return "video/mp4";
}

std::optional<std::string_view> sniff_riff(Bytes b) {
  if (!has_at(b, 0, "RIFF")) return std::nullopt;
  // Bytes 4 to 7 hold the chunk size, which varies from file to file, so the form type is looked
  // for at offset 8.
  if (has_at(b, 8, "WEBP")) return "image/webp";
  if (has_at(b, 8, "WAVE")) return "audio/x-wav";
  if (has_at(b, 8, "AVI ")) return "video/x-msvideo";
  return std::nullopt;
}

// Matroska and WebM share the EBML header; the document type tells them apart.
std::optional<std::string_view> sniff_ebml(Bytes b) {
  if (!has_at(b, 0, "\x1A\x45\xDF\xA3")) return std::nullopt;
  // The document type has no fixed offset, so the start of the header is searched; when "webm" is
  // not within these 64 bytes, the file is reported as Matroska.
  if (contains(b, "webm", 64)) return "video/webm";
  return "video/x-matroska";
}

// Zip containers that announce a more precise type near their start.
std::optional<std::string_view> sniff_zip(Bytes b) {
  // A zip can begin with a local file header, with the end-of-directory record when the archive is
  // empty, or with the marker of a split archive.
  if (!has_at(b, 0, "PK\x03\x04") && !has_at(b, 0, "PK\x05\x06") && !has_at(b, 0, "PK\x07\x08")) {
    return std::nullopt;
  }
  // The fixed part of a local file header is 30 bytes, so the first entry's name starts here. EPUB
  // and OpenDocument files store an uncompressed "mimetype" entry first, which puts its content
  // directly after the name when there is no extra field.
  if (has_at(b, 30, "mimetypeapplication/epub+zip")) return "application/epub+zip";
  if (has_at(b, 30, "mimetypeapplication/vnd.oasis.opendocument.text")) {
    return "application/vnd.oasis.opendocument.text";
  }
  if (has_at(b, 30, "mimetypeapplication/vnd.oasis.opendocument.spreadsheet")) {
    return "application/vnd.oasis.opendocument.spreadsheet";
  }
  if (has_at(b, 30, "mimetypeapplication/vnd.oasis.opendocument.presentation")) {
    return "application/vnd.oasis.opendocument.presentation";
  }
  // This has to come before the next test, whose shorter prefix would claim the same file as a
  // Java archive.
  if (has_at(b, 30, "META-INF/mozilla.rsa")) return "application/x-xpinstall";
  if (has_at(b, 30, "META-INF/")) return "application/java-archive";
  // An Office package is recognised in two steps: a package part must be named near the start
  // before a folder name counts. A plain zip that merely holds a "word/" folder thus stays
  // application/zip, as does a package with none of the three folders in range.
  if (contains(b, "[Content_Types].xml", 4096) || contains(b, "_rels/.rels", 4096)) {
    if (contains(b, "word/", 8192)) {
      return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    }
    if (contains(b, "xl/", 8192)) return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    if (contains(b, "ppt/", 8192)) {
      return "application/vnd.openxmlformats-officedocument.presentationml.presentation";
    }
  }
  return "application/zip";
}

// Recognises MPEG layer III frame headers by their first two bytes. Files that open with an ID3
// tag are matched earlier, by the signature table.
bool is_mp3_frame(Bytes b) {
  return b.size() >= 2 && b[0] == 0xFF && (b[1] == 0xFB || b[1] == 0xF3 || b[1] == 0xF2);
}

// The second byte tells ADTS from MP3: its layer bits are zero, as in 0xF1 for MPEG-4 and 0xF9 for
// MPEG-2, both without a checksum.
bool is_aac_adts(Bytes b) { return b.size() >= 2 && b[0] == 0xFF && (b[1] == 0xF1 || b[1] == 0xF9); }

bool is_tab_space(std::uint8_t c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }

// Changes ASCII letters only and ignores the locale, so bytes of multi-byte characters pass
// through untouched.
std::uint8_t ascii_upper(std::uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 32) : c; }

// The HTML patterns of the MIME sniffing rules: after leading white space, one of these tags
// (any letter case) followed by a blank or ">".
bool is_html(Bytes b) {
  // The tags must be written in upper case, since the comparison raises the input's letters but
  // not the table's.
  static constexpr std::array<std::string_view, 17> kTags = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
      "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
  std::size_t i = 0;
  while (i < b.size() && is_tab_space(b[i])) ++i;
  for (std::string_view tag : kTags) {
    // The extra byte is the one that has to follow the tag. A tag that does not fit is skipped
    // rather than ending the search, because a shorter one later in the list still may.
    if (b.size() < i + tag.size() + 1) continue;
    bool same = true;
    for (std::size_t k = 0; k < tag.size() && same; ++k) {
      same = ascii_upper(b[i + k]) == static_cast<std::uint8_t>(tag[k]);
    }
    if (!same) continue;
    // The byte after the tag keeps short tags from matching longer ones: "<p>" and "<a href" are
    // accepted, while "<pre>" matches "<P" but fails on the "r".
    std::uint8_t end = b[i + tag.size()];
    if (end == ' ' || end == '>') return true;
  }
  return false;
}

bool is_xml(Bytes b) {
  std::size_t i = 0;
  // A UTF-8 byte order mark may stand before the declaration and is not white space, so it is
  // stepped over separately.
  if (has_at(b, 0, "\xEF\xBB\xBF")) i = 3;
  while (i < b.size() && is_tab_space(b[i])) ++i;
  return has_at(b, i, "<?xml");
}

// One row of the table: `type` is the answer when `bytes` stands exactly at `offset`.
struct Signature {
  // Some offsets lie deep in the file: the ISO 9660 mark ends at byte 32774, so the caller has to
  // pass at least that many bytes for it to be found.
  std::size_t offset;
  // Rows with zero bytes rely on the sv suffix, which keeps the literal's full length; a view made
  // from a plain character pointer would end at the first zero.
  std::string_view bytes;
  std::string_view type;
};

using namespace std::string_view_literals;

// Fixed-offset signatures, most specific first where two share a prefix.
constexpr std::array kSignatures = {
    // images
    Signature{0, "\xFF\xD8\xFF"sv, "image/jpeg"},
    Signature{0, "\x00\x00\x00\x0C\x6A\x50\x20\x20\x0D\x0A\x87\x0A"sv, "image/jp2"},
    Signature{0, "\x00\x00\x00\x0C\x4A\x58\x4C\x20\x0D\x0A\x87\x0A"sv, "image/jxl"},
    Signature{0, "\xFF\x0A"sv, "image/jxl"},
    Signature{0, "\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"},
    Signature{0, "GIF87a"sv, "image/gif"},
    Signature{0, "GIF89a"sv, "image/gif"},
    Signature{0, "II*\x00\x10\x00\x00\x00" "CR"sv, "image/x-canon-cr2"},
    Signature{0, "II*\x00"sv, "image/tiff"},
    Signature{0, "MM\x00*"sv, "image/tiff"},
    Signature{0, "BM"sv, "image/bmp"},
    Signature{0, "II\xBC"sv, "image/vnd.ms-photo"},
    Signature{0, "8BPS"sv, "image/vnd.adobe.photoshop"},
    Signature{0, "\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
    Signature{0, "\x00\x00\x02\x00"sv, "image/x-win-bitmap"},
    Signature{0, "\x76\x2F\x31\x01"sv, "image/x-exr"},
    Signature{0, "AT&TFORM"sv, "image/vnd.djvu"},
    Signature{0, "qoif"sv, "image/qoi"},
    Signature{0, "FUJIFILMCCD-RAW"sv, "image/x-fuji-raf"},
    // audio
    Signature{0, "ID3"sv, "audio/mpeg"},
    Signature{0, "fLaC"sv, "audio/x-flac"},
    Signature{0, "MThd"sv, "audio/midi"},
    Signature{0, "#!AMR"sv, "audio/amr"},
    Signature{0, "MAC "sv, "audio/x-ape"},
    Signature{0, "DSD "sv, "audio/x-dsf"},
    Signature{0, "wvpk"sv, "audio/wavpack"},
    Signature{28, "OpusHead"sv, "audio/opus"},
    Signature{0, "OggS"sv, "audio/ogg"},
    Signature{0, ".snd"sv, "audio/basic"},
    // video
    Signature{0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"sv, "video/x-ms-asf"},
    Signature{0, "FLV\x01"sv, "video/x-flv"},
    Signature{0, "\x00\x00\x01\xBA"sv, "video/mpeg"},
    Signature{0, "\x00\x00\x01\xB3"sv, "video/mpeg"},
    Signature{4, "moov"sv, "video/quicktime"},
    // fonts
    Signature{0, "wOFF"sv, "font/woff"},
    Signature{0, "wOF2"sv, "font/woff2"},
    Signature{0, "\x00\x01\x00\x00\x00"sv, "font/ttf"},
    Signature{0, "OTTO"sv, "font/otf"},
    Signature{0, "ttcf"sv, "font/collection"},
    // archives and containers
    Signature{0, "\x1F\x8B\x08"sv, "application/gzip"},
    Signature{0, "BZh"sv, "application/x-bzip2"},
    Signature{0, "7z\xBC\xAF\x27\x1C"sv, "application/x-7z-compressed"},
    Signature{0, "Rar!\x1A\x07"sv, "application/vnd.rar"},
    Signature{257, "ustar"sv, "application/x-tar"},
    Signature{0, "\xFD" "7zXZ\x00"sv, "application/x-xz"},
    Signature{0, "\x28\xB5\x2F\xFD"sv, "application/zstd"},
    Signature{0, "\x04\x22\x4D\x18"sv, "application/x-lz4"},
    Signature{0, "LZIP"sv, "application/x-lzip"},
    Signature{0, "\x1F\x9D"sv, "application/x-compress"},
    Signature{0, "\x1F\xA0"sv, "application/x-compress"},
    Signature{0, "MSCF"sv, "application/vnd.ms-cab-compressed"},
    Signature{0, "\xED\xAB\xEE\xDB"sv, "application/x-rpm"},
    Signature{0, "!<arch>\ndebian"sv, "application/vnd.debian.binary-package"},
    Signature{0, "!<arch>"sv, "application/x-unix-archive"},
    Signature{0, "070707"sv, "application/x-cpio"},
    Signature{0, "070701"sv, "application/x-cpio"},
    Signature{0x8001, "CD001"sv, "application/x-iso9660-image"},
    Signature{0, "SQLite format 3\x00"sv, "application/vnd.sqlite3"},
    Signature{0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, "application/x-ole-storage"},
    Signature{0, "Cr24"sv, "application/x-google-chrome-extension"},
    Signature{0, "FWS"sv, "application/x-shockwave-flash"},
    Signature{0, "CWS"sv, "application/x-shockwave-flash"},
    Signature{0, "ZWS"sv, "application/x-shockwave-flash"},
    Signature{0, "\xD4\xC3\xB2\xA1"sv, "application/vnd.tcpdump.pcap"},
    Signature{0, "\xA1\xB2\xC3\xD4"sv, "application/vnd.tcpdump.pcap"},
    Signature{0, "\x0A\x0D\x0D\x0A"sv, "application/x-pcapng"},
    Signature{0, "glTF"sv, "model/gltf-binary"},
    Signature{0, "BLENDER"sv, "application/x-blender"},
    Signature{0, "ITSF\x03\x00\x00\x00"sv, "application/vnd.ms-htmlhelp"},
    // documents
    Signature{0, "%PDF"sv, "application/pdf"},
    Signature{0, "{\\rtf"sv, "application/rtf"},
    Signature{0, "%!"sv, "application/postscript"},
    Signature{60, "BOOKMOBI"sv, "application/x-mobipocket-ebook"},
    Signature{0, "BEGIN:VCARD"sv, "text/vcard"},
    Signature{0, "BEGIN:VCALENDAR"sv, "text/calendar"},
    // executables and byte code
    Signature{0, "\x7F" "ELF"sv, "application/x-executable"},
    Signature{0, "MZ"sv, "application/vnd.microsoft.portable-executable"},
    Signature{0, "\x00" "asm"sv, "application/wasm"},
    Signature{0, "\xFE\xED\xFA\xCE"sv, "application/x-mach-binary"},
    Signature{0, "\xFE\xED\xFA\xCF"sv, "application/x-mach-binary"},
    Signature{0, "\xCE\xFA\xED\xFE"sv, "application/x-mach-binary"},
    Signature{0, "\xCF\xFA\xED\xFE"sv, "application/x-mach-binary"},
    Signature{0, "\xCA\xFE\xBA\xBE"sv, "application/java-vm"},
    Signature{0, "dex\n"sv, "application/vnd.android.dex"},
    Signature{0, "\x1BLua"sv, "application/x-lua-bytecode"},
    Signature{0, "#!"sv, "text/x-shellscript"},
};

}  // namespace

std::optional<std::string_view> sniff_content_type(Bytes bytes) {
  if (auto t = sniff_riff(bytes)) return t;
  // This has to run before the table: a "ftyp" box of 256 bytes begins 00 00 01 00, which is also
  // the icon signature.
  if (auto t = sniff_iso_media(bytes)) return t;
  if (auto t = sniff_ebml(bytes)) return t;
  if (auto t = sniff_zip(bytes)) return t;
  // AIFF needs two marks with a variable size between them, which a table row with its single
  // offset cannot express.
  if (bytes.size() >= 12 && has_at(bytes, 0, "FORM") && has_at(bytes, 8, "AIFF")) return "audio/aiff";
  for (const Signature& s : kSignatures) {
    // The first matching row decides: an Ogg file with "OpusHead" at byte 28 becomes audio/opus,
    // and other Ogg files reach the later "OggS" row.
    if (has_at(bytes, s.offset, s.bytes)) return s.type;
  }
  // Two bytes are weak evidence, so these tests wait until the longer signatures have failed.
  if (is_mp3_frame(bytes)) return "audio/mpeg";
  if (is_aac_adts(bytes)) return "audio/aac";
  if (is_html(bytes)) return "text/html";
  // XHTML that opens with an XML declaration ends up here as text/xml, because the HTML test looks
  // at the first tag alone.
  if (is_xml(bytes)) return "text/xml";
  return std::nullopt;
}

std::string_view content_type_for_extension(std::string_view path) {
  // The last dot of the whole path counts: "/app.min.js" gives "js", but "/v1.2/page" gives
  // "2/page", which matches no row and so becomes text/html.
  std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  std::string_view ext = path.substr(dot + 1);
  struct Row {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr std::array<Row, 16> kTable = {{
      {"bin", "application/octet-stream"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  }};
  for (const Row& row : kTable) {
    // Letter case matters: "CSS" is not "css" and falls through to text/html.
    if (row.ext == ext) return row.type;
  }
  return "text/html";
}

std::string_view content_type_for(std::string_view path, Bytes bytes) {
  // SVG is decided by name alone, since its content is XML and a file with a declaration would be
  // sniffed as text/xml.
  bool svg = path.size() >= 4 && path.substr(path.size() - 4) == ".svg";
  if (!svg) {
    std::optional<std::string_view> sniffed = sniff_content_type(bytes);
    // Content outranks the name: PNG bytes under a ".js" path are served as image/png.
    if (sniffed && *sniffed != "text/plain") return *sniffed;
  }
  // Style sheets, scripts and JSON usually carry no signature and get their type here, as do empty
  // files, which match no test.
  return content_type_for_extension(path);
}

}  // namespace uvanto::pages
