// The icon files as the packages and the executable take them, read back
// with decoders of their own, and the window icon built into the program.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/app_context.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::filesystem::path ICONS = std::filesystem::path(HALVO_CONFIG_SOURCE_DIR) / "desktop-icons";

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le16(const Bytes& b, std::size_t at) { return b.at(at) | b.at(at + 1) << 8; }
std::uint32_t le32(const Bytes& b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b.at(at)} << 24 | b.at(at + 1) << 16 | b.at(at + 2) << 8 | b.at(at + 3);
}

const Bytes PNG_SIGNATURE = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

struct Png {
  std::uint32_t width = 0, height = 0;
  Bytes rgba;  // rows from the top
};

// Reads an 8-bit RGBA PNG whose rows use no filter, as ours are written.
::testing::AssertionResult decode_png(const Bytes& file, Png& out) {
  if (file.size() < 8 || !std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), file.begin()))
    return ::testing::AssertionFailure() << "no PNG signature";
  Bytes packed;
  for (std::size_t at = 8; at + 8 <= file.size();) {
    const std::uint32_t length = be32(file, at);
    const std::string type(file.begin() + at + 4, file.begin() + at + 8);
    const std::size_t data = at + 8;
    if (data + length + 4 > file.size()) return ::testing::AssertionFailure() << "chunk past the end";
    const auto crc = crc32(0, file.data() + at + 4, length + 4);
    if (crc != be32(file, data + length)) return ::testing::AssertionFailure() << "bad CRC in " << type;
    if (type == "IHDR") {
      out.width = be32(file, data);
      out.height = be32(file, data + 4);
      if (file[data + 8] != 8 || file[data + 9] != 6) return ::testing::AssertionFailure() << "not 8-bit RGBA";
    } else if (type == "IDAT") {
      packed.insert(packed.end(), file.begin() + data, file.begin() + data + length);
    } else if (type == "IEND") {
      break;
    }
    at = data + length + 4;
  }
  const std::size_t stride = std::size_t{out.width} * 4 + 1;
  Bytes raw(stride * out.height);
  uLongf raw_size = raw.size();
  if (uncompress(raw.data(), &raw_size, packed.data(), packed.size()) != Z_OK || raw_size != raw.size())
    return ::testing::AssertionFailure() << "image data does not inflate to its size";
  out.rgba.clear();
  for (std::uint32_t y = 0; y < out.height; ++y) {
    if (raw[y * stride] != 0) return ::testing::AssertionFailure() << "row filter " << int(raw[y * stride]);
    out.rgba.insert(out.rgba.end(), raw.begin() + y * stride + 1, raw.begin() + (y + 1) * stride);
  }
  return ::testing::AssertionSuccess();
}

struct IcoEntry {
  std::uint32_t size;
  Bytes data;
};

std::vector<IcoEntry> read_ico(const Bytes& file) {
  std::vector<IcoEntry> entries;
  EXPECT_EQ(le16(file, 0), 0u);
  EXPECT_EQ(le16(file, 2), 1u);  // icon, not cursor
  const std::uint32_t count = le16(file, 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t e = 6 + 16 * i;
    const std::uint32_t size = file.at(e) == 0 ? 256 : file.at(e);
    EXPECT_EQ(file.at(e + 1), file.at(e));
    EXPECT_EQ(le16(file, e + 4), 1u);   // planes
    EXPECT_EQ(le16(file, e + 6), 32u);  // bits a pixel
    const std::uint32_t length = le32(file, e + 8), offset = le32(file, e + 12);
    EXPECT_LE(std::size_t{offset} + length, file.size());
    entries.push_back({size, Bytes(file.begin() + offset, file.begin() + offset + length)});
  }
  return entries;
}

// A 32-bit DIB of an icon file, turned into top-down RGBA. Checks its
// header and that its AND mask marks exactly the fully transparent pixels.
Bytes dib_to_rgba(const Bytes& dib, std::uint32_t size) {
  EXPECT_EQ(le32(dib, 0), 40u);
  EXPECT_EQ(le32(dib, 4), size);
  EXPECT_EQ(le32(dib, 8), 2 * size);
  EXPECT_EQ(le16(dib, 14), 32u);
  EXPECT_EQ(le32(dib, 16), 0u);  // uncompressed
  const std::size_t mask_row = (size + 31) / 32 * 4;
  EXPECT_EQ(dib.size(), 40 + std::size_t{size} * size * 4 + mask_row * size);
  Bytes rgba(std::size_t{size} * size * 4);
  for (std::uint32_t row = 0; row < size; ++row) {
    const std::uint32_t y = size - 1 - row;  // stored bottom-up
    for (std::uint32_t x = 0; x < size; ++x) {
      const std::size_t from = 40 + (std::size_t{row} * size + x) * 4;
      const std::size_t to = (std::size_t{y} * size + x) * 4;
      rgba[to] = dib.at(from + 2);
      rgba[to + 1] = dib.at(from + 1);
      rgba[to + 2] = dib.at(from);
      rgba[to + 3] = dib.at(from + 3);
      const std::size_t mask_at = 40 + std::size_t{size} * size * 4 + row * mask_row + x / 8;
      const bool masked = dib.at(mask_at) & (0x80 >> (x % 8));
      EXPECT_EQ(masked, rgba[to + 3] == 0) << "pixel " << x << "," << y << " of " << size;
    }
  }
  return rgba;
}

TEST(Icons, IcoHoldsSevenImagesAndTheWindowIconIsItsSmallest) {
  const auto entries = read_ico(read_file(ICONS / "icon.ico"));
  std::vector<std::uint32_t> sizes;
  for (const auto& e : entries) sizes.push_back(e.size);
  ASSERT_EQ(sizes, (std::vector<std::uint32_t>{16, 24, 32, 48, 64, 128, 256}));

  for (const auto& e : entries) {
    SCOPED_TRACE(e.size);
    if (e.size == 256) {
      Png png;
      ASSERT_TRUE(decode_png(e.data, png));
      EXPECT_EQ(png.width, 256u);
      EXPECT_EQ(png.height, 256u);
    } else {
      const Bytes rgba = dib_to_rgba(e.data, e.size);
      if (e.size == 16) {
        const halvo::AppContext context = halvo::build_app_context(halvo::embedded_assets());
        EXPECT_EQ(context.default_window_icon.rgba, rgba);
      }
    }
  }
}

TEST(Icons, PngFilesHaveTheirSizes) {
  const struct {
    const char* file;
    std::uint32_t size;
  } files[] = {{"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}, {"icon.png", 512}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    Png png;
    ASSERT_TRUE(decode_png(read_file(ICONS / f.file), png));
    EXPECT_EQ(png.width, f.size);
    EXPECT_EQ(png.height, f.size);
  }
  // The icon file's 256-pixel image is the same drawing as the PNG of 256.
  Png from_ico, from_png;
  const auto entries = read_ico(read_file(ICONS / "icon.ico"));
  ASSERT_EQ(entries.size(), 7u);
  ASSERT_TRUE(decode_png(entries[6].data, from_ico));
  ASSERT_TRUE(decode_png(read_file(ICONS / "128x128@2x.png"), from_png));
  EXPECT_EQ(from_ico.rgba, from_png.rgba);
}

// The drawing: a cube with a teal top, a light mint left face and a lime
// right face, a dark-green ring at its lower right, on nothing.
TEST(Icons, TheLargeIconShowsTheCube) {
  Png png;
  ASSERT_TRUE(decode_png(read_file(ICONS / "icon.png"), png));
  ASSERT_EQ(png.width, 512u);
  const auto pixel = [&](double x, double y) {
    const std::size_t at = (static_cast<std::size_t>(y * 512) * 512 + static_cast<std::size_t>(x * 512)) * 4;
    return std::vector<int>(png.rgba.begin() + at, png.rgba.begin() + at + 4);
  };
  const auto is = [](const std::vector<int>& p, const char* what) {
    const int r = p[0], g = p[1], b = p[2], a = p[3];
    const std::string w = what;
    if (w == "clear") return a == 0;
    if (a != 255) return false;
    if (w == "teal") return g > r + 80 && b > r + 80 && std::abs(g - b) < 40;
    if (w == "mint") return r > 150 && g > 220 && b > 180 && g > r;
    if (w == "lime") return g > 180 && r > 100 && b < 80;
    if (w == "dark green") return g < 120 && g > r && g > b && r < 60;
    return false;
  };
  const struct {
    double x, y;
    const char* what;
  } spots[] = {
      {0.46, 0.25, "teal"},  {0.25, 0.55, "mint"},     {0.60, 0.55, "lime"},
      {0.92, 0.80, "dark green"}, {0.80, 0.80, "clear"}, {0.02, 0.02, "clear"},
      {0.98, 0.02, "clear"}, {0.02, 0.98, "clear"},
  };
  for (const auto& s : spots) {
    const auto p = pixel(s.x, s.y);
    EXPECT_TRUE(is(p, s.what)) << s.what << " at " << s.x << "," << s.y << ": " << p[0] << " " << p[1] << " "
                               << p[2] << " " << p[3];
  }
}

}  // namespace
