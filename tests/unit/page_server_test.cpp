/*
 * Checks how a request address becomes a page answer. `serve` reduces the address to a decoded
 * path, turns that into a key, tries the key and its fallbacks against a page table, and adds the
 * content type and the origin header. Most tests hand it a small table in memory that records the
 * keys asked for, so both the answer and the search order can be compared. The content sniffing is
 * also tested on its own, the error answer together with the log file it writes to, and at the end
 * the program's embedded pages take the place of the table.
 */
#include "pages/page_server.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pages/content_type.hpp"
#include "uvanto/log.hpp"
#include "uvanto/pages.hpp"
#include "tavolix_generated/context.hpp"

namespace {

using uvanto::pages::Response;
using uvanto::pages::serve;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }
std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// A page table held in a map; remembers every key it was asked for, in order.
class MapPages final : public uvanto::PageLookup {
 public:
  explicit MapPages(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {}

  void prepare_pages(uvanto::AppHandle&) override {}
  // Records the key before looking it up, so misses are listed as well. The match is exact and no
  // fallback is tried here; the sequence in `asked` is therefore the work of `serve` alone.
  std::optional<std::vector<std::uint8_t>> get_page(std::string_view key) const override {
    asked.emplace_back(key);
    auto it = pages_.find(std::string(key));
    if (it == pages_.end()) return std::nullopt;
    return bytes_of(it->second);
  }
  // No expectation in these tests rests on the page list or the CSP hashes, so both stay empty.
  std::span<const uvanto::PageSlot> list_pages() const override { return {}; }
  std::vector<uvanto::CspHash> page_csp_hashes(std::string_view) const override { return {}; }

  // Mutable because `get_page` is const in the interface but has to note the key.
  mutable std::vector<std::string> asked;

 private:
  std::map<std::string, std::string> pages_;
};

const std::string kIndex = "<!DOCTYPE html>\n<html lang=\"pt\">\n<title>Tavolix</title>\nINDEX\n";
const std::string kPos = "<!DOCTYPE html>\n<html lang=\"pt\">\n<title>Tavolix POS</title>\nPOS\n";
const std::string kKds = "<!DOCTYPE html>\n<p>KDS</p>\n";
const std::string kSpaced = "<!DOCTYPE html>\n<p>SPACED</p>\n";
const std::string kUnicode = "<!DOCTYPE html>\n<p>UNICODE</p>\n";

// Builds a new table at each call, so `asked` starts empty. The keys are in decoded form, with a
// real blank and the UTF-8 bytes of the accented letter; "a%20b" and "caf%C3%A9" can match them
// only after percent-decoding.
MapPages start_pages() {
  return MapPages({{"/index.html", kIndex},
                   {"/pos.html", kPos},
                   {"/kds/index.html", kKds},
                   {"/a b.html", kSpaced},
                   {"/caf\xC3\xA9.html", kUnicode}});
}

struct PathCase {
  const char* address;
  const std::string* expected_body;
};

// Which page each request address shows.
TEST(PageServerPaths, EveryAddressShowsTheExpectedPage) {
  // The path ends at the first "?" or "#", which is why "?pos" names the start page and not the
  // POS page. Escapes are decoded after that, with hex digits in either case, so "pos%2Ehtml"
  // finds "/pos.html". An incomplete or invalid escape stays in the name as written and then
  // matches no key.
  const PathCase cases[] = {
      {"tavolix://localhost", &kIndex},
      {"tavolix://localhost/", &kIndex},
      {"", &kIndex},
      {"tavolix://localhost/index.html", &kIndex},
      {"tavolix://localhost/index.html?x=1#top", &kIndex},
      {"tavolix://localhost/index.html#frag?not-a-query", &kIndex},
      {"tavolix://localhost/?pos", &kIndex},
      {"tavolix://localhost/pos", &kPos},
      {"tavolix://localhost/pos/", &kPos},
      {"tavolix://localhost/pos.html", &kPos},
      {"tavolix://localhost/pos.html/", &kPos},
      {"tavolix://localhost/pos?from=tray", &kPos},
      {"tavolix://localhost/pos%2Ehtml", &kPos},
      {"tavolix://localhost/pos%2ehtml", &kPos},
      {"tavolix://localhost/%70%6F%73", &kPos},
      {"tavolix://localhost/kds", &kKds},
      {"tavolix://localhost/kds/", &kKds},
      {"tavolix://localhost/a%20b", &kSpaced},
      {"tavolix://localhost/caf%C3%A9", &kUnicode},
      {"tavolix://localhost/caf\xC3\xA9.html", &kUnicode},
      // Names that no page has fall through to the start page.
      {"tavolix://localhost/nothing/here", &kIndex},
      {"tavolix://localhost/POS", &kIndex},
      {"tavolix://localhost/Index.html", &kIndex},
      {"tavolix://localhost/pos%", &kIndex},
      {"tavolix://localhost/pos%2", &kIndex},
      {"tavolix://localhost/%ZZpos", &kIndex},
      {"tavolix://localhost/%FF%FE%C3", &kIndex},
      {"tavolix://localhost/%00", &kIndex},
      {"tavolix://localhost/..%2Fpos.html", &kIndex},
      {"tavolix://localhost/%2F%2F", &kIndex},
      // The path is looked up as it stands: empty and "." segments are not folded away.
      {"tavolix://localhost//pos.html", &kIndex},
      {"tavolix://localhost/./pos.html", &kIndex},
      {"tavolix://localhost/kds//index.html", &kIndex},
      {"tavolix://localhost/kds/./", &kIndex},
      // Only the local page origin is stripped; anything else names no page.
      {"https://tavolix.pt/pos", &kIndex},
      {"tavolix://localhost.evil/pos", &kIndex},
      {"tavolix://localhost:8080/pos", &kIndex},
      {"tavolix://other/pos", &kIndex},
      // The origin-relative form that a scheme handler may pass on.
      {"/pos", &kPos},
      {"/", &kIndex},
  };
  for (const PathCase& c : cases) {
    MapPages pages = start_pages();
    Response r = serve(pages, c.address);
    // The start page shown for an unknown name is an ordinary answer with 200, not an error.
    EXPECT_EQ(r.status, 200) << c.address;
    EXPECT_EQ(text_of(r.body), *c.expected_body) << c.address;
    EXPECT_EQ(r.header("Content-Type"), "text/html") << c.address;
  }
}

// Tests the two steps before the lookup separately, since the body alone cannot show them: many
// different paths end at the same start page. An address of another origin gives the path of the
// start page at once.
TEST(PageServerPaths, NormalisedPathAndKey) {
  struct Case {
    const char* address;
    // Slashes are trimmed before decoding. That is why "//" after the origin leaves nothing and
    // becomes "index.html", while "%2F%2F" keeps both its slashes. Of several leading slashes only
    // one goes when a name follows: "//pos.html" gives "/pos.html". The cut-off sequence E2 82
    // counts as one ill-formed part, but ED A0 80, an encoded surrogate, as three, because A0 may
    // not follow ED.
    const char* path;
    // The key is the path with one "/" put in front, even if the path already begins with one;
    // hence "//" becomes "///".
    const char* key;
  } cases[] = {
      {"tavolix://localhost", "index.html", "/index.html"},
      {"tavolix://localhost/", "index.html", "/index.html"},
      {"tavolix://localhost//", "index.html", "/index.html"},
      {"tavolix://localhost/pos/", "pos", "/pos"},
      {"tavolix://localhost/a//b/", "a//b", "/a//b"},
      {"tavolix://localhost//pos.html", "/pos.html", "//pos.html"},
      {"tavolix://localhost/./pos.html", "./pos.html", "/./pos.html"},
      {"tavolix://localhost/%2F%2F", "//", "///"},
      {"tavolix://localhost/a%2Fb", "a/b", "/a/b"},
      {"tavolix://localhost/%41%7a", "Az", "/Az"},
      {"tavolix://localhost/x%2", "x%2", "/x%2"},
      // Bytes that are not UTF-8 become U+FFFD, one per ill-formed part.
      {"tavolix://localhost/%FF", "\xEF\xBF\xBD", "/\xEF\xBF\xBD"},
      {"tavolix://localhost/a%E2%82b", "a\xEF\xBF\xBD" "b", "/a\xEF\xBF\xBD" "b"},
      {"tavolix://localhost/%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"tavolix://localhost/%F0%9F%8D%95", "\xF0\x9F\x8D\x95", "/\xF0\x9F\x8D\x95"},
      {"https://elsewhere/pos", "index.html", "/index.html"},
  };
  for (const Case& c : cases) {
    std::string path = uvanto::pages::request_page_path(c.address);
    EXPECT_EQ(path, c.path) << c.address;
    EXPECT_EQ(uvanto::pages::page_key(path), c.key) << c.address;
  }
}

// The order is the key itself, the key with ".html", the key with "/index.html", and last the
// start page. Comparing the whole list also proves that nothing is asked after a hit.
TEST(PageServerPaths, LookupsRunInOrderAndStopAtTheFirstHit) {
  {
    MapPages pages = start_pages();
    serve(pages, "tavolix://localhost/pos");
    // The hit on the second key ends the search; "/pos/index.html" is never asked for.
    EXPECT_EQ(pages.asked, (std::vector<std::string>{"/pos", "/pos.html"}));
  }
  {
    MapPages pages = start_pages();
    serve(pages, "tavolix://localhost/kds");
    // A folder name is found at the third step, through its own index page.
    EXPECT_EQ(pages.asked, (std::vector<std::string>{"/kds", "/kds.html", "/kds/index.html"}));
  }
  {
    MapPages pages = start_pages();
    serve(pages, "tavolix://localhost/stations/bar");
    // With no hit at all the search reaches the start page as its fourth and last key.
    EXPECT_EQ(pages.asked, (std::vector<std::string>{"/stations/bar", "/stations/bar.html",
                                                     "/stations/bar/index.html", "/index.html"}));
  }
  {
    MapPages pages = start_pages();
    serve(pages, "tavolix://localhost/index.html");
    // Asked for directly, the start page is found at the first step and is not looked up again as
    // a fallback.
    EXPECT_EQ(pages.asked, (std::vector<std::string>{"/index.html"}));
  }
  {
    MapPages pages = start_pages();
    serve(pages, "tavolix://localhost//pos.html");
    // The endings are appended without looking at the name, so a key that already ends in ".html"
    // is tried with a second one.
    EXPECT_EQ(pages.asked, (std::vector<std::string>{"//pos.html", "//pos.html.html", "//pos.html/index.html",
                                                     "/index.html"}));
  }
}

TEST(PageServerPaths, VeryLongAndOddAddressesStillGetThePage) {
  MapPages pages = start_pages();
  // The lone "%" is the very last character, so the decoder has no digits after it and must not
  // read beyond the end.
  std::string long_address = "tavolix://localhost/" + std::string(200000, 'a') + "%";
  EXPECT_EQ(text_of(serve(pages, long_address).body), kIndex);
  std::string all_bytes = "tavolix://localhost/";
  // Puts every byte from 1 to 255 into the path unescaped. "?" and "#" are left out because they
  // would cut the path short and the bytes after them would go untested.
  for (int b = 1; b < 256; ++b) {
    if (b != '?' && b != '#') all_bytes.push_back(static_cast<char>(b));
  }
  EXPECT_EQ(text_of(serve(pages, all_bytes).body), kIndex);
  std::string encoded = "tavolix://localhost/";
  for (int b = 0; b < 256; ++b) {
    // Room for "%", two hex digits and the closing NUL; 10, for example, is written as "%0A". This
    // loop starts at 0, so an encoded NUL is covered too.
    char buf[4];
    std::snprintf(buf, sizeof buf, "%%%02X", b);
    encoded += buf;
  }
  EXPECT_EQ(text_of(serve(pages, encoded).body), kIndex);
}

// Compares the headers by position and number, so an added or reordered header fails here, which a
// lookup by name would not notice.
TEST(PageServerAnswer, FoundPageHasTypeThenOriginHeaderAndTheBytesUnchanged) {
  MapPages pages = start_pages();
  Response r = serve(pages, "tavolix://localhost/pos");
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Content-Type", "text/html"}));
  EXPECT_EQ(r.headers[1],
            (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "tavolix://localhost"}));
  EXPECT_EQ(r.body, bytes_of(kPos));
}

// `key` and `address` are separate because the page found can have another name than the one asked
// for: "/help" is served from "/help.html". `content` is a string with its own length, since some
// samples contain NUL bytes.
struct TypeCase {
  const char* key;
  std::string content;
  const char* address;
  const char* type;
};

TEST(PageServerAnswer, ContentTypeFromBytesThenExtension) {
  // The length is given explicitly because the bytes contain NULs, at which a plain literal would
  // end.
  const std::string png = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
  const std::string zip = std::string("PK\x03\x04\x14\0\0\0", 8) + "rest";
  // Where no signature matches, the extension decides, and a missing or unknown one gives
  // "text/html". "APP.JS" shows this: its extension is not taken for "js", so the script goes out
  // as HTML.
  const TypeCase cases[] = {
      {"/app.js", "console.log(1);\n", "tavolix://localhost/app.js", "text/javascript"},
      {"/mod.mjs", "export {};\n", "tavolix://localhost/mod.mjs", "text/javascript"},
      {"/site.css", "body{}\n", "tavolix://localhost/site.css", "text/css"},
      {"/site.less", "@a: 1;\n", "tavolix://localhost/site.less", "text/css"},
      {"/data.json", "{\"a\":1}", "tavolix://localhost/data.json", "application/json"},
      {"/ctx.jsonld", "{}", "tavolix://localhost/ctx.jsonld", "application/ld+json"},
      {"/list.csv", "a,b\n", "tavolix://localhost/list.csv", "text/csv"},
      {"/notes.txt", "just words\n", "tavolix://localhost/notes.txt", "text/plain"},
      {"/raw.bin", "\x01\x02\x03", "tavolix://localhost/raw.bin", "application/octet-stream"},
      {"/doc.rtf", "plain", "tavolix://localhost/doc.rtf", "application/rtf"},
      {"/clip.mp4", "not really", "tavolix://localhost/clip.mp4", "video/mp4"},
      {"/fav.ico", "xx", "tavolix://localhost/fav.ico", "image/vnd.microsoft.icon"},
      {"/noext", "words", "tavolix://localhost/noext", "text/html"},
      {"/page.htm", "words", "tavolix://localhost/page.htm", "text/html"},
      // The extension is case-sensitive.
      {"/APP.JS", "console.log(1);\n", "tavolix://localhost/APP.JS", "text/html"},
      // Bytes decide before the extension ...
      {"/image.txt", png, "tavolix://localhost/image.txt", "image/png"},
      {"/bundle.js", zip, "tavolix://localhost/bundle.js", "application/zip"},
      {"/doc.json", "%PDF-1.7\n", "tavolix://localhost/doc.json", "application/pdf"},
      {"/frag.css", "<html><body>x</body></html>", "tavolix://localhost/frag.css", "text/html"},
      {"/feed.json", "<?xml version=\"1.0\"?><a/>", "tavolix://localhost/feed.json", "text/xml"},
      // ... except for SVG, whose XML prologue must not win.
      {"/logo.svg", "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>",
       "tavolix://localhost/logo.svg", "image/svg+xml"},
      {"/logo2.svg", png, "tavolix://localhost/logo2.svg", "image/svg+xml"},
      // The extension of the page that was served, after the fallbacks.
      {"/help.html", "words only", "tavolix://localhost/help", "text/html"},
  };
  for (const TypeCase& c : cases) {
    // The start page is in the table beside the sample, so a failed lookup shows itself through
    // the wrong body and not as an error answer.
    MapPages pages({{"/index.html", kIndex}, {c.key, c.content}});
    Response r = serve(pages, c.address);
    EXPECT_EQ(r.status, 200) << c.address;
    EXPECT_EQ(text_of(r.body), c.content) << c.address;
    EXPECT_EQ(r.header("Content-Type"), c.type) << c.address;
  }
}

// Works on the bytes alone, with no name or extension. Several formats share their first bytes and
// are told apart further in: RIFF files by the word at offset 8, MP4-like files by the brand after
// "ftyp", Ogg streams by what starts at offset 28, which is 6 bytes of text plus 22 NULs.
TEST(PageServerSniff, SignatureTable) {
  auto sniff = [](const std::string& s) {
    return uvanto::pages::sniff_content_type(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  };
  // Places a signature behind `offset` NUL bytes, with 16 more after it, for formats whose mark is
  // not at the start. A literal passed as a view ends at its first NUL, so the tar sample consists
  // of just "ustar", at bytes 257 to 261.
  auto at = [](std::size_t offset, std::string_view sig) {
    std::string s(offset, '\0');
    s.append(sig);
    s.append(16, '\0');
    return s;
  };
  struct Case {
    // Samples with a NUL that matters are given with their length. Those written as plain literals
    // end at the first NUL, so the FLAC sample is only the four letters "fLaC". Some literals are
    // split, as in "\x7F" "ELF", because a hex escape would otherwise swallow the letters that
    // follow.
    std::string bytes;
    const char* type;
  } cases[] = {
      {std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10), "image/jpeg"},
      {std::string("GIF89a\x01\0\x01\0", 10), "image/gif"},
      {std::string("RIFF\x24\0\0\0WEBPVP8 ", 16), "image/webp"},
      {std::string("RIFF\x24\0\0\0WAVEfmt ", 16), "audio/x-wav"},
      {std::string("RIFF\x24\0\0\0AVI LIST", 16), "video/x-msvideo"},
      {std::string("BM\x36\0\0\0\0\0", 8), "image/bmp"},
      {std::string("\0\0\x01\0\x01\0\x20\x20", 8), "image/vnd.microsoft.icon"},
      {std::string("II*\0\x08\0\0\0", 8), "image/tiff"},
      {std::string("\0\0\0\x1C" "ftypavif\0\0\0\0", 16), "image/avif"},
      {std::string("\0\0\0\x18" "ftypheic\0\0\0\0", 16), "image/heic"},
      {std::string("\0\0\0\x20" "ftypisom\0\0\x02\0", 16), "video/mp4"},
      {std::string("\0\0\0\x14" "ftypqt  \0\0\0\0", 16), "video/quicktime"},
      {std::string("\0\0\0\x20" "ftypM4A \0\0\0\0", 16), "audio/mp4"},
      {std::string("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm", 16), "video/webm"},
      {std::string("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska", 20), "video/x-matroska"},
      {std::string("OggS\0\x02", 6) + std::string(22, '\0') + "OpusHead", "audio/opus"},
      {std::string("OggS\0\x02", 6) + std::string(22, '\0') + "\x01vorbis", "audio/ogg"},
      {"ID3\x04\x00", "audio/mpeg"},
      {std::string("\xFF\xFB\x90\x00", 4), "audio/mpeg"},
      {"fLaC\0\0\0\x22", "audio/x-flac"},
      {std::string("FORM\0\0\0\0AIFFCOMM", 16), "audio/aiff"},
      {"MThd\0\0\0\x06", "audio/midi"},
      {"wOF2\0\x01\0\0", "font/woff2"},
      {"wOFF\0\x01\0\0", "font/woff"},
      {std::string("\0\x01\0\0\0\x0A", 6), "font/ttf"},
      {"OTTO\0\x0A", "font/otf"},
      {std::string("PK\x03\x04\x14\0\0\0", 8), "application/zip"},
      {std::string("PK\x03\x04\x14\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x08\0\0\0", 30) +
           "mimetypeapplication/epub+zip",
       "application/epub+zip"},
      {std::string("\x1F\x8B\x08\0", 4), "application/gzip"},
      {"BZh91AY&SY", "application/x-bzip2"},
      {std::string("7z\xBC\xAF\x27\x1C\0\x04", 8), "application/x-7z-compressed"},
      {std::string("Rar!\x1A\x07\x01\0", 8), "application/vnd.rar"},
      {std::string("\xFD" "7zXZ\0\0", 7), "application/x-xz"},
      {std::string("\x28\xB5\x2F\xFD\x04", 5), "application/zstd"},
      {at(257, "ustar\0" "00"), "application/x-tar"},
      {at(0x8001, "CD001"), "application/x-iso9660-image"},
      {std::string("SQLite format 3\0", 16), "application/vnd.sqlite3"},
      {"%PDF-1.4\n", "application/pdf"},
      {"{\\rtf1\\ansi", "application/rtf"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {std::string("\x7F" "ELF\x02\x01\x01", 7), "application/x-executable"},
      {std::string("MZ\x90\0\x03\0", 6), "application/vnd.microsoft.portable-executable"},
      {std::string("\0asm\x01\0\0\0", 8), "application/wasm"},
      {std::string("\xCF\xFA\xED\xFE\x07\0", 6), "application/x-mach-binary"},
      {"#!/bin/sh\necho\n", "text/x-shellscript"},
      // HTML: leading white space, any letter case, and a blank or ">" after the tag.
      {"<!DOCTYPE html>\n<html>", "text/html"},
      {"\n\t  <!doctype HTML>", "text/html"},
      {"<HTML lang=\"pt\">", "text/html"},
      {"<head>", "text/html"},
      {"<script>alert(1)</script>", "text/html"},
      {"<p>x</p>", "text/html"},
      {"<b>x</b>", "text/html"},
      {"<br>", "text/html"},
      {"<!-- note -->", "text/html"},
      {std::string("\xEF\xBB\xBF<?xml version=\"1.0\"?>", 24), "text/xml"},
      {"<?xml version=\"1.0\"?>", "text/xml"},
  };
  for (const Case& c : cases) {
    auto got = sniff(c.bytes);
    // Must be an ASSERT: the next line reads the value, which an empty optional does not have.
    ASSERT_TRUE(got.has_value()) << c.type;
    EXPECT_EQ(*got, c.type);
  }
  // Near misses: nothing is claimed.
  const std::string misses[] = {
      "", "<", "<html", "<pre>x</pre>", "<htmlx>", "<bx>", "plain words", "{\"json\": true}",
      std::string("\x89PNG\r\n", 6), "GIF8", "RIFF\x24\0\0\0XXXX", "<?xm", "PK\x01\x02", "%PD",
      std::string("\xFF\xD8", 2), at(256, "ustar"),
  };
  // Several of these are one step away from a signature: "<html" lacks the blank or ">" after the
  // tag, "<pre>" and "<bx>" only begin like "<p" and "<b", and the tar mark at 256 is one byte too
  // early.
  for (const std::string& m : misses) {
    EXPECT_FALSE(sniff(m).has_value()) << m;
  }
}

// The only road to the error answer is a table without the start page.
TEST(PageServerAnswer, NothingFoundGives500WithItsTextAndAnErrorRecord) {
  namespace fs = std::filesystem;
  // The process id keeps test runs that happen at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("page-server-test-" + std::to_string(::getpid()));
  // A log file left by an earlier process with the same id would add its lines and upset the count
  // of two.
  fs::remove_all(dir);
  fs::create_directories(dir);

  uvanto::log::Settings settings;
  settings.level = uvanto::log::Level::Info;
  settings.targets = {uvanto::log::Target::log_dir()};
  uvanto::log::test_hooks::Environment env;
  // Sends the log below the temporary folder instead of the user's data folder. The path is
  // captured by copy, so the function does not depend on the local variable.
  env.local_data_dir = [dir]() -> std::optional<fs::path> { return dir; };
  // The logger is shared by the whole process, so any state from a test before this one has to go
  // before the new settings are installed. The install returns an error if it fails and an empty
  // optional on success.
  uvanto::log::test_hooks::reset_for_testing();
  ASSERT_FALSE(uvanto::log::test_hooks::install_for_testing(settings, "pt.test.pages", "Pages", env).has_value());

  MapPages empty({});
  // The query and the last slash are dropped and "%62" becomes "b", so the error names
  // "stations/bar": the decoded path, without the slash that a key begins with.
  Response r = serve(empty, "tavolix://localhost/stations/%62ar/?q=1");
  // A table that is not empty fails in the same way when the start page is missing; its other
  // pages are no substitute.
  MapPages only_pos({{"/pos.html", kPos}});
  Response r2 = serve(only_pos, "tavolix://localhost/");
  // The logger is taken down before the file is read and before the first ASSERT on the answers,
  // so leaving the test early below does not leave it set up for later tests.
  uvanto::log::test_hooks::reset_for_testing();

  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(text_of(r.body), "asset not found: stations/bar");
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Content-Type", "text/plain"}));
  EXPECT_EQ(r.headers[1],
            (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "tavolix://localhost"}));
  EXPECT_EQ(r2.status, 500);
  EXPECT_EQ(text_of(r2.body), "asset not found: index.html");

  std::ifstream in(dir / "pt.test.pages" / "logs" / "Pages.log");
  std::stringstream content;
  content << in.rdbuf();
  std::vector<std::string> lines;
  for (std::string line; std::getline(content, line);) lines.push_back(line);
  // Only the two error records; the debug records about the fallbacks stay below the level.
  ASSERT_EQ(lines.size(), 2u) << content.str();
  const std::string suffixes[] = {"][uvanto::pages][ERROR] asset not found: stations/bar",
                                  "][uvanto::pages][ERROR] asset not found: index.html"};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(lines[i].substr(0, 1), "[");
    // The next line subtracts the two sizes. If the log line were shorter, the unsigned result
    // would wrap around to a huge start position and `substr` would throw.
    ASSERT_GE(lines[i].size(), suffixes[i].size());
    // Only the opening bracket and the end of the line are compared; what stands between them is
    // left open.
    EXPECT_EQ(lines[i].substr(lines[i].size() - suffixes[i].size()), suffixes[i]);
  }
  fs::remove_all(dir);
}

// The program's own table: every local address shows one of its two start pages, whole.
TEST(PageServerEmbedded, StartPagesFromTheProgramsTable) {
  const uvanto::EmbeddedPages pages = tavolix_generated::embedded_pages();
  const std::optional<std::vector<std::uint8_t>> index = pages.get_page("/index.html");
  const std::optional<std::vector<std::uint8_t>> pos = pages.get_page("/pos.html");
  // Both pages must exist before they are dereferenced here and in the table below.
  ASSERT_TRUE(index && pos);
  // If the two pages were equal, the cases could not tell which of them was served.
  ASSERT_NE(*index, *pos);
  // Holds pointers into the two optionals above, which must stay unchanged while the loop runs. No
  // page text is written out here, so the pages can be edited without touching the test.
  const struct {
    const char* address;
    const std::vector<std::uint8_t>* page;
  } cases[] = {
      {"tavolix://localhost/", &*index},          {"tavolix://localhost/index.html", &*index},
      {"tavolix://localhost/sign-in", &*index},   {"tavolix://localhost/pos", &*pos},
      {"tavolix://localhost/pos/", &*pos},        {"tavolix://localhost/pos%2Ehtml?x#y", &*pos},
      {"tavolix://localhost/%FF/..", &*index},    {"tavolix://localhost/index.html/pos", &*index},
  };
  // "index.html/pos" shows the start page through the last fallback: a page name is not treated as
  // a folder, and the "pos" behind it does not lead to the POS page. In "%FF/.." the ".." is not
  // folded away, so that name matches nothing either.
  for (const auto& c : cases) {
    Response r = serve(pages, c.address);
    EXPECT_EQ(r.status, 200) << c.address;
    EXPECT_EQ(r.body, *c.page) << c.address;
    EXPECT_EQ(r.header("Content-Type"), "text/html") << c.address;
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "tavolix://localhost") << c.address;
  }
}

}  // namespace
