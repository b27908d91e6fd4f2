// Draws the program's icon, one cube, at every size the packages and the
// windows need, and writes the files that are kept in the source tree:
//
//   draw_icons <icons-dir> <window-icon-inc>
//
// <icons-dir> receives 32x32.png, 128x128.png, 128x128@2x.png, icon.png and
// icon.ico; <window-icon-inc> the 16 x 16 RGBA image as a C++ byte list.
// The output depends on nothing but this file (and zlib's encoder), so that
// a fresh run can be compared byte for byte with the committed files.

#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

struct Rgba {
  std::uint8_t r, g, b, a;
};

// An image with straight (not premultiplied) alpha, rows from the top.
struct Image {
  int size = 0;
  std::vector<Rgba> pixels;
};

struct Point {
  double x, y;
};

// The drawing, in a unit square with y pointing down.
constexpr Rgba TOP{20, 160, 150, 255};         // teal
constexpr Rgba LEFT{178, 240, 214, 255};       // light mint
constexpr Rgba RIGHT{132, 204, 22, 255};       // lime
constexpr Rgba RING{20, 83, 45, 255};          // dark green
constexpr Rgba CLEAR{0, 0, 0, 0};

constexpr double CUBE_X = 0.46, CUBE_Y = 0.47, CUBE_R = 0.42;
constexpr double RING_X = 0.80, RING_Y = 0.80;
constexpr double RING_OUTER = 0.15, RING_INNER = 0.09;
// The cube is cut away around the ring so that the ring reads at 16 pixels.
constexpr double RING_GAP = 0.035;

// Samples per pixel along each axis.
constexpr int SUPERSAMPLE = 16;

// Inside a convex polygon whose corners run clockwise on screen.
template <std::size_t N>
bool inside(const std::array<Point, N>& poly, Point p) {
  for (std::size_t i = 0; i < N; ++i) {
    const Point& a = poly[i];
    const Point& b = poly[(i + 1) % N];
    if ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x) < 0) return false;
  }
  return true;
}

struct Cube {
  std::array<Point, 4> top, left, right;
};

Cube cube() {
  const double dx = CUBE_R * std::sqrt(3.0) / 2;
  const double dy = CUBE_R / 2;
  const Point t{CUBE_X, CUBE_Y - CUBE_R};
  const Point ur{CUBE_X + dx, CUBE_Y - dy};
  const Point lr{CUBE_X + dx, CUBE_Y + dy};
  const Point b{CUBE_X, CUBE_Y + CUBE_R};
  const Point ll{CUBE_X - dx, CUBE_Y + dy};
  const Point ul{CUBE_X - dx, CUBE_Y - dy};
  const Point c{CUBE_X, CUBE_Y};
  return Cube{{t, ur, c, ul}, {ul, c, b, ll}, {c, ur, lr, b}};
}

Rgba sample(const Cube& shape, Point p) {
  const double rx = p.x - RING_X, ry = p.y - RING_Y;
  const double d2 = rx * rx + ry * ry;
  if (d2 <= RING_OUTER * RING_OUTER) return d2 >= RING_INNER * RING_INNER ? RING : CLEAR;
  if (d2 <= (RING_OUTER + RING_GAP) * (RING_OUTER + RING_GAP)) return CLEAR;
  if (inside(shape.top, p)) return TOP;
  if (inside(shape.left, p)) return LEFT;
  if (inside(shape.right, p)) return RIGHT;
  return CLEAR;
}

// Every pixel averages SUPERSAMPLE² point samples; the colour is the mean of
// the covered samples and the alpha their share, both rounded to nearest.
Image render(int size) {
  const Cube shape = cube();
  Image image{size, std::vector<Rgba>(static_cast<std::size_t>(size) * size)};
  constexpr std::uint32_t total = SUPERSAMPLE * SUPERSAMPLE;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      std::uint32_t covered = 0, r = 0, g = 0, b = 0;
      for (int sy = 0; sy < SUPERSAMPLE; ++sy) {
        for (int sx = 0; sx < SUPERSAMPLE; ++sx) {
          const Point p{(x + (sx + 0.5) / SUPERSAMPLE) / size, (y + (sy + 0.5) / SUPERSAMPLE) / size};
          const Rgba c = sample(shape, p);
          if (c.a == 0) continue;
          ++covered;
          r += c.r;
          g += c.g;
          b += c.b;
        }
      }
      Rgba& out = image.pixels[static_cast<std::size_t>(y) * size + x];
      if (covered == 0) {
        out = CLEAR;
        continue;
      }
      const auto mean = [covered](std::uint32_t sum) {
        return static_cast<std::uint8_t>((sum + covered / 2) / covered);
      };
      out = Rgba{mean(r), mean(g), mean(b), static_cast<std::uint8_t>((255 * covered + total / 2) / total)};
    }
  }
  return image;
}

// The files share sizes (128 and 256 are in the PNGs and in the icon file),
// so each size is drawn once.
const Image& rendered(int size) {
  static std::map<int, Image> cache;
  auto it = cache.find(size);
  if (it == cache.end()) it = cache.emplace(size, render(size)).first;
  return it->second;
}

using Bytes = std::vector<std::uint8_t>;

void put_u16le(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32le(Bytes& out, std::uint32_t v) {
  put_u16le(out, v & 0xffff);
  put_u16le(out, v >> 16);
}
void put_u32be(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_chunk(Bytes& out, const char (&type)[5], const Bytes& data) {
  put_u32be(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  put_u32be(out, static_cast<std::uint32_t>(crc));
}

// An 8-bit RGBA PNG with no ancillary chunks, so nothing in it varies.
bool encode_png(const Image& image, Bytes& out) {
  static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  out.assign(std::begin(signature), std::end(signature));
  Bytes header;
  put_u32be(header, static_cast<std::uint32_t>(image.size));
  put_u32be(header, static_cast<std::uint32_t>(image.size));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // depth 8, RGBA, deflate, no filter choice, no interlace
  put_chunk(out, "IHDR", header);

  Bytes raw;
  for (int y = 0; y < image.size; ++y) {
    raw.push_back(0);  // filter type None
    for (int x = 0; x < image.size; ++x) {
      const Rgba& p = image.pixels[static_cast<std::size_t>(y) * image.size + x];
      raw.insert(raw.end(), {p.r, p.g, p.b, p.a});
    }
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) return false;
  packed.resize(packed_size);
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", {});
  return true;
}

// A 32-bit DIB as icon files hold it: the header with the doubled height,
// the colour rows bottom-up in BGRA, then the 1-bit AND mask (set where the
// pixel is fully transparent), rows bottom-up and padded to 32 bits.
Bytes encode_dib(const Image& image) {
  const auto n = static_cast<std::uint32_t>(image.size);
  const std::uint32_t mask_row = (n + 31) / 32 * 4;
  Bytes out;
  put_u32le(out, 40);
  put_u32le(out, n);
  put_u32le(out, 2 * n);
  put_u16le(out, 1);   // planes
  put_u16le(out, 32);  // bits a pixel
  put_u32le(out, 0);   // no compression
  put_u32le(out, n * n * 4 + mask_row * n);
  for (int i = 0; i < 4; ++i) put_u32le(out, 0);  // resolution, palette
  for (int y = image.size - 1; y >= 0; --y) {
    for (int x = 0; x < image.size; ++x) {
      const Rgba& p = image.pixels[static_cast<std::size_t>(y) * image.size + x];
      out.insert(out.end(), {p.b, p.g, p.r, p.a});
    }
  }
  for (int y = image.size - 1; y >= 0; --y) {
    Bytes row(mask_row, 0);
    for (int x = 0; x < image.size; ++x) {
      if (image.pixels[static_cast<std::size_t>(y) * image.size + x].a == 0)
        row[static_cast<std::size_t>(x) / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// The icon file: sizes up to 128 as DIBs, 256 as PNG, smallest first.
bool encode_ico(Bytes& out) {
  static constexpr int sizes[] = {16, 24, 32, 48, 64, 128, 256};
  constexpr std::uint32_t count = std::size(sizes);
  std::vector<Bytes> entries;
  for (int size : sizes) {
    const Image& image = rendered(size);
    if (size == 256) {
      Bytes png;
      if (!encode_png(image, png)) return false;
      entries.push_back(std::move(png));
    } else {
      entries.push_back(encode_dib(image));
    }
  }
  out.clear();
  put_u16le(out, 0);  // reserved
  put_u16le(out, 1);  // icon
  put_u16le(out, count);
  std::uint32_t offset = 6 + 16 * count;
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto dim = static_cast<std::uint8_t>(sizes[i] == 256 ? 0 : sizes[i]);
    out.insert(out.end(), {dim, dim, 0, 0});  // width, height, no palette, reserved
    put_u16le(out, 1);                        // planes
    put_u16le(out, 32);                       // bits a pixel
    put_u32le(out, static_cast<std::uint32_t>(entries[i].size()));
    put_u32le(out, offset);
    offset += static_cast<std::uint32_t>(entries[i].size());
  }
  for (const Bytes& e : entries) out.insert(out.end(), e.begin(), e.end());
  return true;
}

std::string window_icon_inc() {
  const Image& image = rendered(16);
  std::string text =
      "// The 16 x 16 default window icon, RGBA, rows from the top: the same pixels\n"
      "// as the 16-pixel image of icon.ico. Written by halvo_draw_icons.\n";
  char cell[8];
  std::size_t n = 0;
  for (const Rgba& p : image.pixels) {
    for (std::uint8_t v : {p.r, p.g, p.b, p.a}) {
      std::snprintf(cell, sizeof cell, "0x%02x,", v);
      text += cell;
      text += (++n % 16 == 0) ? '\n' : ' ';
    }
  }
  return text;
}

bool write_file(const std::string& path, const void* data, std::size_t size) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  file.close();
  if (!file) {
    std::fprintf(stderr, "draw_icons: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

bool write_png(const std::string& path, int size) {
  Bytes png;
  if (!encode_png(rendered(size), png)) {
    std::fprintf(stderr, "draw_icons: cannot compress %s\n", path.c_str());
    return false;
  }
  return write_file(path, png.data(), png.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: draw_icons <icons-dir> <window-icon-inc>\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = write_png(dir + "/32x32.png", 32) && write_png(dir + "/128x128.png", 128) &&
            write_png(dir + "/128x128@2x.png", 256) && write_png(dir + "/icon.png", 512);
  Bytes ico;
  ok = ok && encode_ico(ico) && write_file(dir + "/icon.ico", ico.data(), ico.size());
  const std::string inc = window_icon_inc();
  ok = ok && write_file(argv[2], inc.data(), inc.size());
  return ok ? 0 : 1;
}
