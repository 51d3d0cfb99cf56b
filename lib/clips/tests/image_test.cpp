/*
 * Checks that encode_png and decode_png keep every pixel, agree with outside PNG tools and refuse
 * bad input with exact messages. Pictures come from gradient or from data files through read_data,
 * and plain turns results into a type that compares with them. The operators new and delete at the
 * end replace the global ones for the whole test program. Through them counted_new notes the
 * largest request, but only while a test has tracking switched on.
 */
#include "tovarn/clips/image.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <string>
#include <vector>

namespace tovarn::clips::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The largest single allocation by operator new while `tracking` is set.
std::atomic<bool> tracking = false;
// It only grows while tracking is on, so a test sets it to 0 before it starts. It is atomic
// because any thread may allocate.
std::atomic<std::size_t> largest = 0;

// A file that does not open reads as empty, so tests check for that before they blame the decoder.
Bytes read_data(const std::string& name) {
  std::ifstream in(std::string(TOVARN_TEST_DATA) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes plain(const base::SecretBytes& bytes) {
  return Bytes(bytes.begin(), bytes.end());
}

// A picture whose every byte differs from its neighbours, with alpha across its whole range.
Bytes gradient(std::uint32_t width, std::uint32_t height) {
  // The sums wrap at 256: pixel (1, 2) has the red 37 + 182 = 219 and the green 272 - 256 = 16.
  Bytes rgba;
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (std::uint32_t c = 0; c < 4; ++c)
        rgba.push_back(static_cast<std::uint8_t>(x * 37 + y * 91 + c * 53));
  return rgba;
}

struct Run {
  // Stays -1 when the command could not be started or did not exit by itself, so no exit code is
  // mistaken for it.
  int status = -1;
  std::string output;
};

// Runs a shell command and collects what it writes to standard output.
Run run(const std::string& command) {
  Run result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  // Called once the output has been read to its end, so the child is not left blocked on a full
  // pipe. The result is a wait status, from which the exit code must be taken.
  int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Lower-case digits, two to a byte, to match what Python's bytes.hex() prints.
std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

TEST(ClipImage, RoundTripKeepsSizeAndEveryByte) {
  // Sizes with unequal sides would show width and height swapped; 1 x 1 is the smallest picture
  // there is.
  const struct {
    std::uint32_t width, height;
  } sizes[] = {{1, 1}, {2, 2}, {3, 1}, {1, 7}, {17, 5}, {64, 48}};
  for (auto [width, height] : sizes) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    const Bytes rgba = gradient(width, height);
    auto png = encode_png(width, height, rgba);
    ASSERT_TRUE(png) << png.error();
    auto back = decode_png(*png);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->width, width);
    EXPECT_EQ(back->height, height);
    EXPECT_EQ(plain(back->pixels), rgba);
  }
}

// Our PNG, checked by pngcheck and read back by pypng.
TEST(ClipImage, OtherReadersAcceptOurPng) {
  const Bytes rgba = gradient(23, 11);
  auto png = encode_png(23, 11, rgba);
  ASSERT_TRUE(png) << png.error();
  // The process id keeps test programs that run at the same time from sharing a file.
  const auto path = std::filesystem::path(testing::TempDir()) /
                    ("tovarn-clip-" + std::to_string(::getpid()) + ".png");
  {
    // The stream closes at the end of this block, so the whole file is written before pngcheck
    // opens it.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png->data()),
              static_cast<std::streamsize>(png->size()));
  }

  // Standard error is folded in because run collects standard output only, and a complaint should
  // show in the failure message.
  auto check = run("pngcheck -v '" + path.string() + "' 2>&1");
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_NE(check.output.find("No errors detected"), std::string::npos) << check.output;
  EXPECT_NE(check.output.find("23 x 11 image, 32-bit RGB+alpha, non-interlaced"), std::string::npos)
      << check.output;

  // The path is passed as an argument and not pasted into the Python text. print puts spaces
  // between the values and a line feed after them, as the expected string does.
  auto read =
      run("/usr/bin/python3 -c 'import png, sys\n"
          "w, h, rows, info = png.Reader(filename=sys.argv[1]).asRGBA8()\n"
          "print(w, h, bytes(b for row in rows for b in row).hex())' '" +
          path.string() + "'");
  EXPECT_EQ(read.status, 0);
  EXPECT_EQ(read.output, "23 11 " + hex(rgba) + "\n");
  std::filesystem::remove(path);
}

// PNGs that pypng wrote (make_png_data.py), in every colour type and at 2 to 16 bits.
TEST(ClipImage, DecodesEveryColourTypeToRgba) {
  // Pixel (x, y) of interlaced.png.
  Bytes interlaced;
  // Row by row, in the order red, green, blue, alpha: pixel (3, 2) is 96, 64, 5, 252.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      for (int v : {32 * x, 32 * y, x + y, 255 - x})
        interlaced.push_back(static_cast<std::uint8_t>(v));
  // Every case comes back as four bytes a pixel. A grey fills all three colours, a 2-bit level
  // spreads over the whole byte (2 becomes 2 x 85 = 170), and a picture without transparency gets
  // alpha 255. The second pixel of rgb_trns.png has the transparent colour, so its alpha is 0.
  const struct {
    const char* file;
    std::uint32_t width, height;
    Bytes rgba;
  } cases[] = {
      {"grey8.png", 2, 2, {0, 0, 0, 255, 64, 64, 64, 255, 128, 128, 128, 255, 255, 255, 255, 255}},
      {"grey2.png", 4, 1, {0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255, 255, 255, 255}},
      {"grey_alpha8.png", 2, 1, {10, 10, 10, 20, 200, 200, 200, 255}},
      {"grey_alpha16.png", 1, 1, {0x80, 0x80, 0x80, 0x40}},
      {"palette_trns.png", 3, 1, {255, 0, 0, 128, 0, 255, 0, 0, 0, 0, 255, 255}},
      {"rgb_trns.png", 2, 1, {1, 2, 3, 255, 4, 5, 6, 0}},
      {"rgb16.png", 2, 1, {0x12, 0xab, 0xff, 255, 0x00, 0x00, 0x80, 255}},
      {"rgba8.png", 2, 1, {1, 2, 3, 4, 250, 251, 252, 253}},
      {"interlaced.png", 8, 8, interlaced},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes png = read_data(c.file);
    ASSERT_FALSE(png.empty());
    auto picture = decode_png(png);
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_EQ(picture->width, c.width);
    EXPECT_EQ(picture->height, c.height);
    EXPECT_EQ(plain(picture->pixels), c.rgba);
  }
}

// The byte count is compared first. With a side of 0 the pixels need 0 bytes and get 0, so that
// check passes and the refusal comes from the PNG library.
TEST(ClipImage, EncodeFailures) {
  const struct {
    const char* name;
    std::uint32_t width, height;
    std::size_t bytes;
    const char* text;
  } cases[] = {
      {"a byte short", 2, 2, 15, "2 x 2 pixels need 16 bytes, not 15"},
      {"a byte over", 2, 2, 17, "2 x 2 pixels need 16 bytes, not 17"},
      {"no pixels for a picture", 3, 1, 0, "3 x 1 pixels need 12 bytes, not 0"},
      // 2^31 x 2^31 x 4 is 2^64, which 64-bit arithmetic would wrap to 0.
      {"a count past 64 bits", 2147483648u, 2147483648u, 0,
       "2147483648 x 2147483648 pixels need 18446744073709551616 bytes, not 0"},
      {"no width", 0, 5, 0, "could not write the picture as PNG: Invalid IHDR data"},
      {"no height", 5, 0, 0, "could not write the picture as PNG: Invalid IHDR data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes rgba(c.bytes, 7);
    auto png = encode_png(c.width, c.height, rgba);
    ASSERT_FALSE(png);
    EXPECT_EQ(png.error(), c.text);
  }
}

TEST(ClipImage, DecodeFailures) {
  const Bytes rgba = gradient(16, 16);
  auto encoded = encode_png(16, 16, rgba);
  ASSERT_TRUE(encoded) << encoded.error();
  const Bytes good = plain(*encoded);
  // Signature 8, IHDR 25, then IDAT; IEND is the last 12 bytes.
  const std::size_t ihdr_crc = 8 + 8 + 13, idat_crc = good.size() - 12 - 4;
  // One flipped bit is enough to break a checksum. The header's begins at byte 8 + 8 + 13 = 29,
  // after the signature, the chunk's length and type, and its 13 data bytes. The data's takes the
  // 4 bytes just before IEND.
  auto flipped = [&](std::size_t at) {
    Bytes bad = good;
    bad[at] ^= 0x01;
    return bad;
  };
  // size must not exceed that of good. Taking 30 bytes off removes IEND (12), the data checksum
  // (4) and the last 14 bytes of data.
  auto cut = [&](std::size_t size) {
    return Bytes(good.begin(), good.begin() + static_cast<long>(size));
  };
  const std::string text = "This is a picture, honestly.";

  const struct {
    const char* name;
    Bytes png;
    const char* text;
  } cases[] = {
      {"not a PNG", Bytes(text.begin(), text.end()), "the picture does not read: Not a PNG file"},
      {"nothing", {}, "the picture does not read: the PNG data ends early"},
      {"the signature alone", cut(8), "the picture does not read: the PNG data ends early"},
      {"header CRC flipped", flipped(ihdr_crc), "the picture does not read: IHDR: CRC error"},
      {"data CRC flipped", flipped(idat_crc), "the picture does not read: IDAT: CRC error"},
      {"cut inside the data", cut(good.size() - 30),
       "the picture does not read: the PNG data ends early"},
      {"fewer rows than the header says", read_data("short_data.png"),
       "the picture does not read: Not enough image data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto picture = decode_png(c.png);
    ASSERT_FALSE(picture);
    EXPECT_EQ(picture.error(), c.text);
  }
}

// A 66-byte file claims 100000 x 100000 pixels: its 40 GB frame is refused before anything is
// allocated for it.
TEST(ClipImage, LyingHeaderAllocatesNothingLarge) {
  const Bytes png = read_data("lying_header.png");
  ASSERT_FALSE(png.empty());
  // Cleared before tracking starts, and tracking stops before the checks, so that only allocations
  // made during decode_png count.
  largest = 0;
  tracking = true;
  auto picture = decode_png(png);
  tracking = false;
  ASSERT_FALSE(picture);
  EXPECT_EQ(picture.error(),
            "the picture does not read: a decoded frame of 40000000000 bytes is over the limit of "
            "67108864");
  // The bound is 1 MiB, while the claimed frame is 100000 x 100000 x 4 bytes.
  EXPECT_LT(largest.load(), std::size_t{1} << 20);
}

}  // namespace
}  // namespace tovarn::clips::image

// Every form of new that pairs with the plain deletes below is replaced, so that what one
// allocates the other frees (the sanitizer checks the pairing: stable_sort uses the nothrow form).
namespace {
// Returns null on failure and leaves it to the caller whether to throw.
void* counted_new(std::size_t n) noexcept {
  if (tovarn::clips::image::tracking) {
    // A failed exchange loads the current maximum into seen, so the loop tries again only while n
    // is still larger. If one thread asks for 100 and another for 300, 300 remains whichever comes
    // first.
    std::size_t seen = tovarn::clips::image::largest;
    while (n > seen && !tovarn::clips::image::largest.compare_exchange_weak(seen, n)) {
    }
  }
  // malloc(0) may return null, which would look like a lack of memory, so an empty request takes
  // one byte.
  return std::malloc(n ? n : 1);
}
}  // namespace

// The array form of new calls this one by default, so arrays are counted too.
void* operator new(std::size_t n) {
  if (void* p = counted_new(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return counted_new(n);
}
// Called when a constructor throws after the nothrow new.
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
// free needs no size, but this form must be replaced too, as the compiler may choose it when it
// knows the size.
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
