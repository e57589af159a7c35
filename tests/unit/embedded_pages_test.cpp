/*
 * Checks the table of Brotli-packed start pages built into the program, from lookup by key to the
 * decoded bytes. The expected pages are rebuilt here from a list of lines and compared with what
 * get_page returns, and the streams from list_pages are decoded directly to reach the same text.
 * The fixture fetches the generated table for each test. The damaged-stream test swaps in its own
 * slots but keeps the table's seed and displacements, because those decide which slot a key is
 * looked up in. The decoder is also tried alone on a longer text.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/brotli.hpp"
#include "tavolix_generated/context.hpp"
#include "tavolix_generated/deployment.hpp"
#include "uvanto/app.hpp"
#include "uvanto/pages.hpp"

namespace {

// Text makes a mismatch readable in the test output. The iterator range keeps zero bytes, where a
// C string would stop.
std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The start page as it must be served, line by line.
std::string expected_page(const std::string& title, const std::string& scheme, const std::string& side,
                          const std::string& radius, const std::string& weight, const std::string& size,
                          const std::string& badge, const std::string& path) {
  // The host comes from the generated deployment constants, so the expectation follows the
  // configured domain.
  const std::string host(tavolix_generated::kWebDomain1);
  const std::vector<std::string> lines = {
      "<!DOCTYPE html>",
      "<html lang=\"pt\">",
      "<head>",
      "<meta charset=\"UTF-8\" />",
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />",
      "<title>" + title + "</title>",
      "<style>",
      "  :root { color-scheme: " + scheme + "; }",
      "  * { box-sizing: border-box; }",
      "  body {",
      "    margin: 0;",
      "    height: 100vh;",
      "    display: flex;",
      "    align-items: center;",
      "    justify-content: center;",
      "    background: #0f172a;",
      "    font-family: system-ui, -apple-system, \"Segoe UI\", sans-serif;",
      "  }",
      "  .badge {",
      "    width: " + side + ";",
      "    height: " + side + ";",
      "    border-radius: " + radius + ";",
      "    background: #7c3aed;",
      "    color: #fff;",
      "    display: flex;",
      "    align-items: center;",
      "    justify-content: center;",
      "    font-weight: " + weight + ";",
      "    font-size: " + size + ";",
      "  }",
      "</style>",
      "</head>",
      "<body>",
      "  <div class=\"badge\">" + badge + "</div>",
      "  <script>",
      "    location.href = \"https://" + host + path + "\";",
      "  </script>",
      "</body>",
      "</html>",
  };
  std::string out;
  // The last line gets its newline too: the 39 entries give the 39 newlines counted in the
  // byte-for-byte test. Adding or dropping an entry means changing that number.
  for (const auto& line : lines) out += line + "\n";
  return out;
}

std::string index_page() { return expected_page("Tavolix", "light", "2.75rem", "0.75rem", "800", "1.1rem", "T", "/sign-in"); }
std::string pos_page() { return expected_page("Tavolix POS", "dark", "3rem", "0.85rem", "900", "1.25rem", "POS", "/pos"); }

class EmbeddedPagesTest : public ::testing::Test {
 protected:
  const uvanto::EmbeddedPages pages = tavolix_generated::embedded_pages();
};

TEST_F(EmbeddedPagesTest, ServesBothStartPagesByteForByte) {
  auto index = pages.get_page("/index.html");
  auto pos = pages.get_page("/pos.html");
  ASSERT_TRUE(index.has_value());
  ASSERT_TRUE(pos.has_value());
  EXPECT_EQ(as_text(*index), index_page());
  EXPECT_EQ(as_text(*pos), pos_page());
  // These checks do not depend on expected_page: a tab or a non-ASCII character added to both the
  // page and the expectation would pass the comparisons above and fail here.
  for (const auto* page : {&*index, &*pos}) {
    EXPECT_EQ(std::count(page->begin(), page->end(), '\n'), 39);
    EXPECT_EQ(page->back(), '\n');
    for (auto byte : *page) EXPECT_TRUE(byte < 0x80 && byte != '\t' && byte != '\r');
  }
  // The closing quote in the searched text pins the end of the path, so a longer path that merely
  // starts with /sign-in would not match.
  EXPECT_NE(as_text(*index).find("https://" + std::string(tavolix_generated::kWebDomain1) + "/sign-in\""),
            std::string::npos);
}

TEST_F(EmbeddedPagesTest, EachCallDecodesIntoAFreshBuffer) {
  auto first = pages.get_page("/index.html");
  auto second = pages.get_page("/index.html");
  ASSERT_TRUE(first && second);
  // Both results are still alive here, so equal addresses would mean a shared buffer.
  EXPECT_NE(first->data(), second->data());
  (*first)[0] = 'X';  // the caller owns its buffer: changing it changes nothing for the next caller
  EXPECT_EQ(as_text(*pages.get_page("/index.html")), index_page());
}

TEST_F(EmbeddedPagesTest, AnswersAbsentForEveryKeyItDoesNotHold) {
  // Near misses: no leading slash, other letter case, a missing or shortened extension, an extra
  // slash, a trailing space, a percent escape. The lookup compares keys exactly and normalises
  // nothing, and "/" does not stand for the index page.
  for (const char* key : {"index.html", "/INDEX.HTML", "/Index.html", "/", "", "/pos", "/index", "/index.html/",
                          "//index.html", "/index.html ", "/index%2Ehtml", "/a/index.html", "/pos.htm"}) {
    EXPECT_FALSE(pages.get_page(key).has_value()) << '"' << key << '"';
  }
}

TEST_F(EmbeddedPagesTest, ListsTheStoredStreamsInSlotOrder) {
  const auto listed = pages.list_pages();
  ASSERT_EQ(listed.size(), 2u);
  // The order is that of the slots, not of the alphabet. DamagedTable relies on it when it takes
  // entry 0 as the POS page and entry 1 as the index.
  EXPECT_EQ(listed[0].key, "/pos.html");
  EXPECT_EQ(listed[1].key, "/index.html");
  auto pos = uvanto::base::brotli_decode(listed[0].value);
  auto index = uvanto::base::brotli_decode(listed[1].value);
  ASSERT_TRUE(pos && index);
  EXPECT_EQ(as_text(*pos), pos_page());
  EXPECT_EQ(as_text(*index), index_page());
  // Stored compressed, each under half the size of its page.
  EXPECT_LT(listed[0].value.size() * 2, pos->size());
  EXPECT_LT(listed[1].value.size() * 2, index->size());
  // Views, not copies: a copy of the table lists the very same bytes.
  const uvanto::EmbeddedPages copy = pages;
  EXPECT_EQ(copy.list_pages()[0].value.data(), listed[0].value.data());
}

TEST_F(EmbeddedPagesTest, HasNoContentSecurityHashes) {
  // The last key has no page at all; it too gets an empty list rather than an error.
  for (const char* key : {"/index.html", "/pos.html", "/nothing.html"}) EXPECT_TRUE(pages.page_csp_hashes(key).empty());
  EXPECT_TRUE(pages.global_csp_hashes.empty());
  EXPECT_TRUE(pages.csp_hashes_by_page.displacements.empty());
  EXPECT_TRUE(pages.csp_hashes_by_page.slots.empty());
}

TEST_F(EmbeddedPagesTest, PageCspHashesGivesGlobalThenOwn) {
  // The arrays are static because the table only views them through spans; they must outlive
  // with_hashes.
  static constexpr uvanto::CspHash global[] = {"'sha256-g'"};
  static constexpr uvanto::CspHash own[] = {"'sha256-a'", "'sha256-b'"};
  static constexpr uvanto::Displacement pair[] = {{0, 0}};
  static constexpr uvanto::PerfectHashEntry<std::span<const uvanto::CspHash>> slots[] = {
      {"/pos.html", std::span<const uvanto::CspHash>(own)}, {"/index.html", {}}};
  // The seed, the displacement pair and the order of the slots belong together: change a key or
  // swap the slots and the lookup may no longer find its entry.
  const uvanto::EmbeddedPages with_hashes(pages.compressed_pages, global, {0xE1B435A9F095E808ULL, pair, slots});
  EXPECT_EQ(with_hashes.page_csp_hashes("/pos.html"), (std::vector<uvanto::CspHash>{"'sha256-g'", "'sha256-a'", "'sha256-b'"}));
  // This key has an entry with an empty span and "/other" has no entry; both end up with just the
  // global hash.
  EXPECT_EQ(with_hashes.page_csp_hashes("/index.html"), (std::vector<uvanto::CspHash>{"'sha256-g'"}));
  EXPECT_EQ(with_hashes.page_csp_hashes("/other"), (std::vector<uvanto::CspHash>{"'sha256-g'"}));
}

TEST_F(EmbeddedPagesTest, PreparePagesChangesNothing) {
  uvanto::EmbeddedPages copy = pages;
  uvanto::AppHandle handle(nullptr);
  for (int i = 0; i < 3; ++i) copy.prepare_pages(handle);
  EXPECT_EQ(as_text(*copy.get_page("/index.html")), index_page());
  // Equal addresses show that the copy still reads the same slot array and that preparing the
  // pages has not built a new one.
  EXPECT_EQ(copy.list_pages().data(), pages.list_pages().data());
}

// A table with the same keys and hash values whose stored streams are damaged.
struct DamagedTable {
  // The slots view these vectors and pages views the slots, so the object must stay where it was
  // built: the pages of a copy would still point into the source.
  std::vector<std::uint8_t> pos, index;
  uvanto::PageSlot slots[2];
  uvanto::EmbeddedPages pages;

  DamagedTable(const uvanto::EmbeddedPages& good, void (*damage)(std::vector<std::uint8_t>&)) {
    const auto listed = good.list_pages();
    pos.assign(listed[0].value.begin(), listed[0].value.end());
    index.assign(listed[1].value.begin(), listed[1].value.end());
    // Damage comes before the slots are filled because a view keeps a pointer and a length:
    // push_back may move the buffer, and after pop_back an earlier view would be one byte too
    // long.
    damage(pos);
    damage(index);
    slots[0] = {"/pos.html", pos};
    slots[1] = {"/index.html", index};
    // The keys are unchanged, so the old seed and displacements still lead to them. An absent page
    // is then due to the stream and not to a failed lookup.
    pages = uvanto::EmbeddedPages({good.compressed_pages.seed, good.compressed_pages.displacements, slots}, {}, {});
  }
};

TEST_F(EmbeddedPagesTest, ADamagedStreamGivesAbsentNeverAPartialPage) {
  struct Case {
    const char* name;
    void (*damage)(std::vector<std::uint8_t>&);
  };
  // The cases cover a stream that ends too early, one that is no stream, and a complete one with a
  // byte left over. The decoder must reach the end of the stream exactly at the end of the input.
  const Case cases[] = {
      {"last byte cut off", [](std::vector<std::uint8_t>& s) { s.pop_back(); }},
      {"cut in half", [](std::vector<std::uint8_t>& s) { s.resize(s.size() / 2); }},
      {"empty", [](std::vector<std::uint8_t>& s) { s.clear(); }},
      {"not Brotli at all", [](std::vector<std::uint8_t>& s) { std::fill(s.begin(), s.end(), 0xff); }},
      {"bytes after the end", [](std::vector<std::uint8_t>& s) { s.push_back(0); }},
  };
  for (const auto& c : cases) {
    DamagedTable damaged(pages, c.damage);
    EXPECT_FALSE(damaged.pages.get_page("/pos.html").has_value()) << c.name;
    EXPECT_FALSE(damaged.pages.get_page("/index.html").has_value()) << c.name;
  }
}

TEST(BrotliDecode, DecodesTextsLargerThanItsWindows) {
  std::string text;
  // The numbers run 0, 919, 838, 757 and so on, which keeps neighbouring lines different. A line
  // has at most 21 characters, so the text ends between 100000 and 100020 bytes.
  for (int i = 0; text.size() < 100000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the text\n";
  std::vector<std::uint8_t> packed(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = packed.size();
  ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, packed.data()));
  // The encoder took size as the room available and left the bytes written in it. Without this cut
  // the unused tail would count as bytes after the end and the decoding would fail.
  packed.resize(size);
  auto decoded = uvanto::base::brotli_decode(packed);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(as_text(*decoded), text);
  packed.pop_back();
  EXPECT_FALSE(uvanto::base::brotli_decode(packed).has_value());
}

TEST_F(EmbeddedPagesTest, ConcurrentReadersEachGetTheWholePage) {
  std::vector<std::thread> threads;
  // One counter per thread: each writes its own element, so no lock is needed, and they are read
  // only after the joins.
  std::vector<int> good(8, 0);
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop changes it; the rest is by reference
    // and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        auto page = pages.get_page(i % 2 ? "/pos.html" : "/index.html");
        if (page && as_text(*page) == (i % 2 ? pos_page() : index_page())) ++good[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(good[t], 200);
}

}  // namespace
