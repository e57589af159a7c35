// The page service "image": pictures from pixels and from PNG bytes (every colour type and depth,
// interlaced or not, against what ImageMagick reads from the same files), and the safe form of
// from_path: only regular files inside the program's data folder.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform_test_support.hpp"
#include "services/page_ui.hpp"
#include "services/png.hpp"

using platform_test::PageWindowsTest;

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, not an error, because the iterators reach
// the end at once. A missing test picture therefore shows up later, as a refused PNG or as pixels
// that differ. Binary mode keeps the bytes as they are on disk.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The folder holds pairs: `name.png` is the input, and `name.rgba` holds the raw pixels expected
// from it, with no header.
const fs::path kPngData = fs::path(TAVOLIX_TESTDATA_DIR) / "png";

// The tests here go through the registered service, so argument checks, the window's resource
// table and the form of the answer are tested together with the picture code.
class PageImageTest : public PageWindowsTest {
 protected:
  // A call answered now or later from a worker; waits for the answer (the loop is not needed).
  static uvanto::InvokeResponse call(uvanto::AppHandle& app, const std::string& operation, uvanto::InvokeBody args,
                                     const std::string& window = "main") {
    // The responder shares ownership of the promise with this function. If the wait below gives up
    // and throws, a worker that answers later still sets a live promise instead of one destroyed
    // with this stack frame.
    auto answer = std::make_shared<std::promise<uvanto::InvokeResponse>>();
    auto future = answer->get_future();
    // The promise takes one value: a second answer to the same call would make `set_value` throw
    // `std::future_error`.
    uvanto::Invocation invocation{operation, std::move(args), window, window,
                                  uvanto::Responder([answer](uvanto::InvokeResponse r) { answer->set_value(std::move(r)); })};
    // A false return means the service does not know the operation. Throwing at once avoids
    // waiting 30 seconds for an answer that nobody will give.
    if (!app.core()->services().find_service("image")->invoke(app, invocation)) throw std::runtime_error("no such operation");
    // The limit turns an operation that never answers into a failed test instead of a hung run.
    // This thread is blocked meanwhile, so an answer that needed this same thread to go on would
    // also end here.
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) throw std::runtime_error("no answer");
    return future.get();
  }
  // The success text matches none of the expected errors, so a call that should have failed gives
  // a readable mismatch. `ok` has to be looked at first: a successful `rgba` answer holds bytes,
  // and taking `Json` from it would throw.
  static std::string error_of(const uvanto::InvokeResponse& response) {
    return response.ok ? "(answered ok)" : std::get<Json>(response.value).get<std::string>();
  }
};

}  // namespace

// Size and pixels are compared in full, so a wrong filter, sample scaling or pass order shows up
// as differing bytes. To add a case, put both files in the data folder and name the picture's size
// here.
TEST(PngTest, EveryColourTypeAndDepthReadsAsImageMagickReadsIt) {
  // name, width, height: 8- and 16-bit RGB(A), 4-bit palette, 1-bit grey, grey with alpha, grey with
  // a transparent key colour, and Adam7 interlacing over 9 x 9 (every pass has pixels).
  struct Case {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
  };
  for (const auto& c : std::vector<Case>{{"rgba8", 5, 3},
                                         {"rgb8", 5, 3},
                                         {"rgb16", 5, 3},
                                         {"rgba16", 4, 4},
                                         {"palette", 6, 2},
                                         {"gray1", 9, 2},
                                         {"gray_alpha", 3, 3},
                                         {"gray_key", 4, 3},
                                         {"interlaced", 9, 9}}) {
    SCOPED_TRACE(c.name);
    auto image = uvanto::services::decode_png(read_bytes(kPngData / (std::string(c.name) + ".png")));
    // A failed ASSERT leaves the whole test, so the cases after a picture that does not decode are
    // not run. Going on would read a result that holds no image.
    ASSERT_TRUE(image.ok()) << image.error().message;
    EXPECT_EQ(image->width(), c.width);
    EXPECT_EQ(image->height(), c.height);
    auto pixels = image->rgba();
    // The pixels are four bytes each, row after row, whatever the PNG stores: `rgb8` at 5 x 3 has
    // no alpha of its own, yet gives 5 * 3 * 4 = 60 bytes.
    EXPECT_EQ(std::vector<std::uint8_t>(pixels.begin(), pixels.end()),
              read_bytes(kPngData / (std::string(c.name) + ".rgba")));
  }
}

TEST(PngTest, DamagedBytesAreRefusedWithWhatIsWrong) {
  // A picture of 5 x 3 pixels that decodes without error. The cases below change one thing in it
  // at a time, so the error can be put down to that change.
  const auto good = read_bytes(kPngData / "rgba8.png");
  // Works on a copy, so damage done for one case does not reach the next.
  auto with = [&](auto change) {
    auto bytes = good;
    change(bytes);
    return bytes;
  };
  // The IHDR chunk's data begins at byte 16 (width), its checksum at 29; IDAT follows at 33.
  auto set_be32 = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    // PNG stores numbers with the highest byte first. 100000 is 0x000186A0 and is written as 00 01
    // 86 A0.
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  // Without this step a changed header would be refused for its checksum, and the checks on size,
  // depth and amount of data would not be reached.
  auto fix_header_crc = [&](std::vector<std::uint8_t>& b) {
    // crc32 of "IHDR" and its 13 bytes, computed bit by bit (independent of the decoder's zlib).
    std::uint32_t crc = 0xFFFFFFFFu;
    // Bytes 12 to 15 are the chunk type and 16 to 28 its data, 17 bytes in all. The length field
    // at 8 to 11 is not part of a PNG checksum.
    for (std::size_t i = 12; i < 29; ++i) {
      crc ^= b[i];
      // `0u - (crc & 1u)` is all ones when the lowest bit is set and zero otherwise, so the
      // polynomial is mixed in only for a set bit, without a branch.
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    set_be32(b, 29, ~crc);
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string error;
  };
  // The flipped bit turns the width 5 into 65541 (0x00010005) but leaves the old checksum, so the
  // checksum must be judged before the size. The 4096 x 4096 header is exactly at the limit and
  // passes the size check; its pixels would take 64 MiB, and the few bytes present must end in an
  // error. The picture has 3 rows, so 4 asks for too much data and 2 for too little. Byte 24 is
  // the bit depth, after two 4-byte sizes starting at 16.
  const std::vector<Case> cases{
      {"a GIF", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, "not a PNG image (PNG is the one format read here)"},
      {"cut after the signature", std::vector<std::uint8_t>(good.begin(), good.begin() + 12), "not a readable PNG image: a chunk is cut short"},
      {"cut inside the data", std::vector<std::uint8_t>(good.begin(), good.end() - 20), "not a readable PNG image: a chunk is cut short"},
      {"a flipped header bit", with([](auto& b) { b[17] ^= 1; }), "not a readable PNG image: chunk IHDR fails its checksum"},
      {"zero width", with([&](auto& b) { set_be32(b, 16, 0); fix_header_crc(b); }), "not a readable PNG image: a width or height of 0"},
      {"too wide", with([&](auto& b) { set_be32(b, 16, 100000); fix_header_crc(b); }),
       "image too large: 100000 × 3 pixels (at most 4096 on each side)"},
      {"a header that promises more rows", with([&](auto& b) { set_be32(b, 20, 4); fix_header_crc(b); }),
       "not a readable PNG image: less image data than the picture holds"},
      {"a header that promises fewer rows", with([&](auto& b) { set_be32(b, 20, 2); fix_header_crc(b); }),
       "not a readable PNG image: more image data than the picture holds"},
      {"a header of 4096 x 4096 over a few bytes of data",
       with([&](auto& b) { set_be32(b, 16, 4096); set_be32(b, 20, 4096); fix_header_crc(b); }),
       "not a readable PNG image: less image data than the picture holds"},
      {"bit depth 3", with([&](auto& b) { b[24] = 3; fix_header_crc(b); }), "not a readable PNG image: an unknown colour type or bit depth"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto image = uvanto::services::decode_png(c.bytes);
    // Reading `error()` makes sense only for a refused picture, hence ASSERT. The text is compared
    // whole, so changing the wording in the decoder means changing it here.
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error().message, c.error);
  }
}

namespace {

// A PNG file as its chunks, to put chunks where the format does not allow them.
struct Chunk {
  // Length and checksum are not kept, because `png_of` works them out again. Moved or added chunks
  // thus carry correct checksums, and the decoder can object only to their order or number.
  std::string type;
  std::vector<std::uint8_t> data;
};

// Starts after the 8-byte signature. The signature and the stored checksums are skipped without a
// check, so this is meant for whole, well-formed files such as those in the data folder.
std::vector<Chunk> chunks_of(const std::vector<std::uint8_t>& png) {
  std::vector<Chunk> chunks;
  // 12 bytes is the smallest chunk: length, type and checksum of 4 bytes each, with no data. IEND
  // is such a chunk, and the loop ends after it.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    // The top bytes are widened before the shift; as a plain `int`, a first byte of 128 or more
    // would overflow when shifted by 24.
    const std::size_t length = (std::size_t{png[at]} << 24) | (std::size_t{png[at + 1]} << 16) |
                               (std::size_t{png[at + 2]} << 8) | png[at + 3];
    chunks.push_back({std::string(png.begin() + static_cast<long>(at) + 4, png.begin() + static_cast<long>(at) + 8),
                      std::vector<std::uint8_t>(png.begin() + static_cast<long>(at) + 8,
                                                png.begin() + static_cast<long>(at + 8 + length))});
    at += 12 + length;
  }
  return chunks;
}

// The reverse of `chunks_of`: splitting a file and joining it again gives a file that still
// decodes, which the end of the next test confirms before relying on it.
std::vector<std::uint8_t> png_of(const std::vector<Chunk>& chunks) {
  std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * i)));
  };
  for (const auto& chunk : chunks) {
    put32(static_cast<std::uint32_t>(chunk.data.size()));
    // Remembers where the type begins, since the checksum runs over type and data but not over the
    // length just written.
    const std::size_t typed = out.size();
    out.insert(out.end(), chunk.type.begin(), chunk.type.end());
    out.insert(out.end(), chunk.data.begin(), chunk.data.end());
    std::uint32_t crc = 0xFFFFFFFFu;  // bit by bit, independent of the decoder's zlib
    for (std::size_t i = typed; i < out.size(); ++i) {
      crc ^= out[i];
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    put32(~crc);
  }
  return out;
}

// Takes the list by value, so the caller's chunks stay whole and can be used for the next case. A
// type that does not occur leaves the list as it was.
std::vector<Chunk> without(std::vector<Chunk> chunks, const std::string& type) {
  std::erase_if(chunks, [&](const Chunk& c) { return c.type == type; });
  return chunks;
}

// `chunk` put in before the first chunk of type `before`.
std::vector<Chunk> inserted(std::vector<Chunk> chunks, const std::string& before, Chunk chunk) {
  // With no chunk of that type the search gives the end, and the new chunk would land after IEND.
  // The pictures used must therefore contain the type named in `before`.
  auto at = std::find_if(chunks.begin(), chunks.end(), [&](const Chunk& c) { return c.type == before; });
  chunks.insert(at, std::move(chunk));
  return chunks;
}

}  // namespace

TEST(PngTest, PaletteAndTransparencyOnlyOnceAndBeforeTheImageData) {
  // palette.png: IHDR, ..., PLTE (5 colours), ..., IDAT, tEXt, tEXt, IEND; gray1.png has no PLTE.
  const auto palette = chunks_of(read_bytes(kPngData / "palette.png"));
  const auto grey = chunks_of(read_bytes(kPngData / "gray1.png"));
  // 15 bytes make 5 colours of 3 bytes, as many as the picture's own palette. Its size is thus no
  // reason for refusal; only its place or its being a second one is.
  const Chunk other_palette{"PLTE", std::vector<std::uint8_t>(15, 0x80)};
  // One alpha value for each of the 5 colours: 0x40 is 64 of 255, about a quarter.
  const Chunk alpha{"tRNS", {0x40, 0x40, 0x40, 0x40, 0x40}};
  const Chunk clear{"tRNS", {0, 0, 0, 0, 0}};
  struct Case {
    const char* what;
    std::vector<Chunk> chunks;
    std::string error;
  };
  // `inserted` puts the chunk directly before its target, so in the nested call `alpha` goes in
  // first and `clear` lands between it and IDAT. Inserting before `tEXt` means after the image
  // data, because that is where this file has its first text chunk.
  const std::vector<Case> cases{
      {"a second palette after the image data", inserted(palette, "tEXt", other_palette),
       "not a readable PNG image: more than one palette"},
      {"two palettes before the image data", inserted(palette, "IDAT", other_palette),
       "not a readable PNG image: more than one palette"},
      {"the only palette after the image data", inserted(without(palette, "PLTE"), "tEXt", other_palette),
       "not a readable PNG image: the palette comes after the image data"},
      {"a palette in a greyscale picture", inserted(grey, "IDAT", other_palette),
       "not a readable PNG image: a palette in a greyscale picture"},
      {"transparency after the image data", inserted(palette, "tEXt", alpha),
       "not a readable PNG image: the transparency comes after the image data"},
      {"two transparency chunks", inserted(inserted(palette, "IDAT", alpha), "IDAT", clear),
       "not a readable PNG image: more than one transparency chunk"},
      {"transparency before the palette", inserted(palette, "PLTE", alpha),
       "not a readable PNG image: the transparency comes before the palette"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto image = uvanto::services::decode_png(png_of(c.chunks));
    // A picture that decodes when it should not is turned into text, so the comparison fails with
    // a message and the remaining cases still run.
    EXPECT_EQ(image.ok() ? std::string("(read as a picture)") : image.error().message, c.error);
  }

  // One transparency chunk between the palette and the image data still makes every pixel a quarter
  // opaque, and the file as it stands still reads.
  auto clean = uvanto::services::decode_png(png_of(palette));
  ASSERT_TRUE(clean.ok()) << clean.error().message;
  auto translucent = uvanto::services::decode_png(png_of(inserted(palette, "IDAT", alpha)));
  ASSERT_TRUE(translucent.ok()) << translucent.error().message;
  auto pixels = translucent->rgba();
  auto expected = read_bytes(kPngData / "palette.rgba");
  // Alpha is the last of each pixel's four bytes, at 3, 7, 11 and so on. The colours are left
  // alone: transparency must not change them.
  for (std::size_t i = 3; i < expected.size(); i += 4) expected[i] = 0x40;
  EXPECT_EQ(std::vector<std::uint8_t>(pixels.begin(), pixels.end()), expected);
}

TEST_F(PageImageTest, PicturesFromPixelsAnswerTheirSizeAndBytesAndRefuseAMismatch) {
  start_with_windows({"main", "window-0"});
  run([&](uvanto::AppHandle& app) {
    const Json pixels = {1, 2, 3, 255, 4, 5, 6, 128};
    auto made = call(app, "new", Json{{"rgba", pixels}, {"width", 2}, {"height", 1}});
    ASSERT_TRUE(made.ok);
    // The answer names the picture by resource id and size, without the pixels. It is the first
    // entry in this window's table, hence id 1.
    EXPECT_EQ(std::get<Json>(made.value), (Json{{"rid", 1}, {"width", 2}, {"height", 1}}));
    auto size = call(app, "size", Json{{"rid", 1}});
    EXPECT_EQ(std::get<Json>(size.value), (Json{{"width", 2}, {"height", 1}}));
    auto bytes = call(app, "rgba", Json{{"rid", 1}});
    ASSERT_TRUE(bytes.ok);
    // Pixels are answered as raw bytes rather than JSON, so the other alternative of the variant
    // is read.
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(bytes.value), (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 128}));

    struct Case {
      std::string operation;
      Json args;
      std::string window;
      std::string error;
    };
    // 65536 * 65536 is 2^32, which is 0 in 32-bit arithmetic, so the sides must be checked before
    // a byte count is trusted. An empty list with width 0 would match its count (0 * 1 * 4 = 0)
    // and needs its own refusal. Id 1 exists in main's table, yet `window-0` is told it is
    // invalid, because ids are looked up in the caller's table.
    for (const auto& c : std::vector<Case>{
             {"new", {{"rgba", pixels}, {"width", 3}, {"height", 1}}, "main",
              "image data has 8 bytes, but 3 × 1 RGBA pixels need 12"},
             {"new", {{"rgba", pixels}, {"width", 65536}, {"height", 65536}}, "main",
              "image too large: at most 4096 pixels on each side"},
             {"new", {{"rgba", Json::array()}, {"width", 0}, {"height", 1}}, "main",
              "an image needs a width and a height of at least 1"},
             {"new", {{"rgba", {1, 2, 300, 4}}, {"width", 1}, {"height", 1}}, "main",
              "invalid argument `rgba` of `new`: expected a list of bytes (whole numbers 0 to 255)"},
             {"new", {{"rgba", pixels}, {"height", 1}}, "main",
              "invalid argument `width` of `new`: expected an unsigned 32-bit number"},
             {"size", {{"rid", 1}}, "window-0", "resource id 1 is invalid"},
             {"rgba", {{"rid", 2}}, "main", "resource id 2 is invalid"},
             {"from_bytes", {{"bytes", "iVBORw0KGgo="}}, "main",
              "invalid argument `bytes` of `from_bytes`: expected a list of bytes (whole numbers 0 to 255)"},
             {"from_bytes", {{"bytes", {1, 2, 3}}}, "main", "not a PNG image (PNG is the one format read here)"},
             {"from_path", {{"path", 5}}, "main", "invalid argument `path` of `from_path`: expected a string"},
         }) {
      SCOPED_TRACE(c.operation + " " + c.args.dump().substr(0, 80));
      EXPECT_EQ(error_of(call(app, c.operation, c.args, c.window)), c.error);
    }
  });
}

TEST_F(PageImageTest, PngBytesBecomeAPictureInTheCallersTable) {
  start_with_windows({"main"});
  run([&](uvanto::AppHandle& app) {
    auto png = read_bytes(kPngData / "rgb8.png");
    // The vector becomes a JSON list of numbers, the same shape a page sends; a base64 string is
    // refused in the test above.
    auto made = call(app, "from_bytes", Json{{"bytes", png}});
    ASSERT_TRUE(made.ok) << error_of(made);
    EXPECT_EQ(std::get<Json>(made.value), (Json{{"rid", 1}, {"width", 5}, {"height", 3}}));
    auto bytes = call(app, "rgba", Json{{"rid", 1}});
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(bytes.value), read_bytes(kPngData / "rgb8.rgba"));
  });
}

// A picture counts its pixels against the window's byte budget, and one the table cannot take is
// answered with the table's error, whether made from pixels or decoded on a worker; what the table
// held stays.
TEST_F(PageImageTest, APictureTheWindowHasNoRoomForIsRefusedWithTheReason) {
  start_with_windows({"main"});
  run([&](uvanto::AppHandle& app) {
    auto table = app.resources("main");
    const Json pixels = {1, 2, 3, 255, 4, 5, 6, 128};
    auto made = call(app, "new", Json{{"rgba", pixels}, {"width", 2}, {"height", 1}});
    ASSERT_TRUE(made.ok) << error_of(made);
    // 2 * 1 pixels of 4 bytes: the table counts the pixel data alone.
    EXPECT_EQ(table->bytes(), 8u);

    // Room for 7 bytes: neither 2 x 1 pixels nor the 5 x 3 of the PNG fit.
    auto filler = table->add(std::make_shared<platform_test::SizedResource>(uvanto::kMaxResourceBytesPerTable - 15));
    // The 8 bytes held and the filler's limit less 15 come to the limit less 7. The new pictures
    // need 8 and 60 bytes, so the smaller one misses by a single byte.
    ASSERT_TRUE(filler.ok());
    const std::string over = "the window's resources would hold more than 768 MiB: close those it no longer needs";
    const auto png = read_bytes(kPngData / "rgb8.png");
    EXPECT_EQ(error_of(call(app, "new", Json{{"rgba", pixels}, {"width", 2}, {"height", 1}})), over);
    EXPECT_EQ(error_of(call(app, "from_bytes", Json{{"bytes", png}})), over);
    // The first picture and the filler: neither refused call has left an entry behind.
    EXPECT_EQ(table->size(), 2u);
    auto kept = call(app, "rgba", Json{{"rid", 1}});
    ASSERT_TRUE(kept.ok);
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(kept.value), (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 128}));

    // Full by count: the same for the entry bound.
    ASSERT_EQ(table->close(filler.value()), std::nullopt);
    // The large filler had to be closed first, or the byte limit could be the reason for refusal
    // instead of the number of entries.
    platform_test::fill_table(*table);
    const std::string full = "the window holds too many resources (at most 100000): close those it no longer needs";
    EXPECT_EQ(error_of(call(app, "new", Json{{"rgba", pixels}, {"width", 2}, {"height", 1}})), full);
    EXPECT_EQ(error_of(call(app, "from_bytes", Json{{"bytes", png}})), full);
    EXPECT_EQ(table->size(), uvanto::kMaxResourcesPerTable);

    ASSERT_EQ(table->close(1), std::nullopt);
    auto again = call(app, "from_bytes", Json{{"bytes", png}});
    ASSERT_TRUE(again.ok) << error_of(again);
    // Exactly the 60 bytes of the new picture: the 8 of the closed one were given back, the
    // refused attempts left nothing counted, and the entries that fill the table weigh nothing.
    EXPECT_EQ(table->bytes(), 5u * 3u * 4u);
  });
}

TEST_F(PageImageTest, FromPathReadsOnlyRegularFilesInsideTheDataFolder) {
  const fs::path data = profile_dir();
  fs::create_directories(data / "icons");
  fs::copy_file(kPngData / "rgba8.png", data / "icons/tray.png");
  const fs::path outside = data_home_ / "outside";
  fs::create_directories(outside);
  fs::copy_file(kPngData / "rgba8.png", outside / "secret.png");
  // The link lies in the data folder but its target does not, so a check on the written path alone
  // would accept it.
  fs::create_symlink(outside / "secret.png", data / "icons/leak.png");
  // Here the last part of the path is an ordinary file and a folder on the way leads out, so links
  // must be followed along the whole path.
  fs::create_directory_symlink(outside, data / "linked");
  fs::create_symlink(data / "icons/tray.png", data / "icons/alias.png");  // a link that stays inside
  fs::create_directories(data / "icons/folder.png");
  // Opening a pipe for reading normally blocks until somebody writes to it. Nobody does here, so a
  // service that simply opened it would run into the 30-second limit of `call`.
  ASSERT_EQ(mkfifo((data / "icons/pipe.png").c_str(), 0600), 0);
  // A sibling whose name begins with the data folder's name is not inside it.
  fs::create_directories(data_home_ / "pt.tavolix.desktop-evil");
  fs::copy_file(kPngData / "rgba8.png", data_home_ / "pt.tavolix.desktop-evil/x.png");

  start_with_windows({"main"});
  run([&](uvanto::AppHandle& app) {
    // Three spellings of one picture, 5 pixels wide. A `.` in the path and a link whose target
    // stays in the folder are no reason to refuse.
    for (const auto& good : {data / "icons/tray.png", data / "icons/./tray.png", data / "icons/alias.png"}) {
      SCOPED_TRACE(good.string());
      auto made = call(app, "from_path", Json{{"path", good.string()}});
      ASSERT_TRUE(made.ok) << error_of(made);
      EXPECT_EQ(std::get<Json>(made.value)["width"], 5);
    }
    // `icons/tray.png` names a file that does exist under the data folder, but relative paths are
    // not resolved against it. `/dev/zero` never ends, so reading it whole would not finish.
    const std::vector<std::string> refused{
        (outside / "secret.png").string(),
        (data / "icons/../../outside/secret.png").string(),
        (data / "icons/leak.png").string(),
        (data / "linked/secret.png").string(),
        (data / "icons/folder.png").string(),
        (data / "icons/pipe.png").string(),
        (data_home_ / "pt.tavolix.desktop-evil/x.png").string(),
        "icons/tray.png",
        "/etc/passwd",
        "/proc/self/environ",
        "/dev/zero",
    };
    for (const auto& path : refused) {
      SCOPED_TRACE(path);
      // The refusal is built from the path alone, so outside files, links, folders and pipes get
      // the same wording and the page does not learn which reason applied.
      EXPECT_EQ(error_of(call(app, "from_path", Json{{"path", path}})), uvanto::services::image_path_refusal(path));
    }
    // Inside the folder the page is told the system's own reason, unlike for the refused paths
    // above.
    const std::string missing = (data / "icons/none.png").string();
    EXPECT_EQ(error_of(call(app, "from_path", Json{{"path", missing}})),
              "cannot read image file `" + missing + "`: No such file or directory");
    // Up to the NUL this is the path of a good picture, and a C call would stop reading there. The
    // explicit length keeps the NUL in the string; appending "\0" as a literal would add nothing.
    const std::string nul = (data / "icons/tray.png").string() + std::string(1, '\0');
    EXPECT_EQ(error_of(call(app, "from_path", Json{{"path", nul}})), "path contains a NUL character");
  });
}
