#include "tovarn/clips/image.hpp"

#include <fmt/format.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <limits>
#include <string_view>
#include <utility>

namespace tovarn::clips::image {
namespace {

// libpng reports a failure by calling our error function, which must not return: it keeps the
// message here and longjmps back to the setjmp of `guarded`. Every frame that the jump can cross
// (libpng's, our callbacks', the step's) holds only trivially destructible state; C++ objects
// with destructors live in the callers of `guarded`.
struct Failure {
  char text[200] = {};
};

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  auto* failure = static_cast<Failure*>(png_get_error_ptr(png));
  if (!message) message = "unknown error";
  const std::size_t n = std::min(std::strlen(message), sizeof failure->text - 1);
  std::memcpy(failure->text, message, n);
  failure->text[n] = '\0';
  png_longjmp(png, 1);
}

// Warnings do not stop the reader or the writer, and libpng would print them.
void on_warning(png_structp, png_const_charp) {}

// Runs `step`; false when libpng gave up on it, with its message in the Failure.
template <class Step>
bool guarded(png_structp png, const Step& step) {
  if (setjmp(png_jmpbuf(png))) return false;
  step();
  return true;
}

// Writing

void write_to(png_structp png, png_bytep data, std::size_t length) {
  auto* out = static_cast<base::SecretBytes*>(png_get_io_ptr(png));
  bool grown = true;
  try {
    out->insert(out->end(), data, data + length);
  } catch (const std::exception&) {
    grown = false;
  }
  // Only once the exception is gone: the error longjmps out of this frame.
  if (!grown) png_error(png, "out of memory");
}

void flush(png_structp) {}

class WriteStruct {
 public:
  WriteStruct(Failure& failure, base::SecretBytes& out)
      : png_(png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_error, on_warning)),
        info_(png_ ? png_create_info_struct(png_) : nullptr) {
    if (png_) png_set_write_fn(png_, &out, write_to, flush);
  }
  WriteStruct(const WriteStruct&) = delete;
  WriteStruct& operator=(const WriteStruct&) = delete;
  ~WriteStruct() { png_destroy_write_struct(&png_, &info_); }

  [[nodiscard]] bool ok() const { return png_ && info_; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_;
  png_infop info_;
};

void write_picture(png_structp png, png_infop info, std::uint32_t width, std::uint32_t height,
                   const std::uint8_t* rgba) {
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t row = std::size_t{width} * 4;
  for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, rgba + std::size_t{y} * row);
  png_write_end(png, nullptr);
}

// Reading

struct Source {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

void read_from(png_structp png, png_bytep out, std::size_t length) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  if (length > source->size - source->at) png_error(png, "the PNG data ends early");
  std::memcpy(out, source->data + source->at, length);
  source->at += length;
}

class ReadStruct {
 public:
  ReadStruct(Failure& failure, Source& source)
      : png_(png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, on_error, on_warning)),
        info_(png_ ? png_create_info_struct(png_) : nullptr) {
    if (png_) png_set_read_fn(png_, &source, read_from);
  }
  ReadStruct(const ReadStruct&) = delete;
  ReadStruct& operator=(const ReadStruct&) = delete;
  ~ReadStruct() { png_destroy_read_struct(&png_, &info_, nullptr); }

  [[nodiscard]] bool ok() const { return png_ && info_; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_;
  png_infop info_;
};

// The picture as the reader will hand it over, once the transformations are set.
struct Frame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t row_bytes = 0;
  int color_type = 0;
  int passes = 1;
};

void read_header(png_structp png, png_infop info, Frame& frame) {
  png_set_chunk_malloc_max(png, kDecodeLimit);
  png_read_info(png, info);
  const int color = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (transparency) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  if ((color & PNG_COLOR_MASK_ALPHA) == 0 && !transparency)
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  frame.passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  frame.width = png_get_image_width(png, info);
  frame.height = png_get_image_height(png, info);
  frame.row_bytes = png_get_rowbytes(png, info);
  frame.color_type = png_get_color_type(png, info);
}

// Every pass of an interlaced picture fills in more of the same rows.
void read_rows(png_structp png, const Frame& frame, std::uint8_t* out) {
  for (int pass = 0; pass < frame.passes; ++pass)
    for (std::uint32_t y = 0; y < frame.height; ++y)
      png_read_row(png, out + std::size_t{y} * frame.row_bytes, nullptr);
}

const char* color_type_name(int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY:
      return "grey";
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return "grey with alpha";
    case PNG_COLOR_TYPE_PALETTE:
      return "palette";
    case PNG_COLOR_TYPE_RGB:
      return "RGB";
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return "RGBA";
    default:
      return "unknown";
  }
}

std::unexpected<std::string> does_not_read(std::string_view why) {
  return std::unexpected(fmt::format("the picture does not read: {}", why));
}

}  // namespace

ImageResult<base::SecretBytes> encode_png(std::uint32_t width, std::uint32_t height,
                                          std::span<const std::uint8_t> rgba) {
  // Cannot overflow, so a huge width and height never pass for a small count.
  const __uint128_t need = __uint128_t{width} * height * 4;
  if (need != rgba.size())
    return std::unexpected(
        fmt::format("{} x {} pixels need {} bytes, not {}", width, height, need, rgba.size()));

  base::SecretBytes out;
  Failure failure;
  WriteStruct writer(failure, out);
  if (!writer.ok())
    return std::unexpected(std::string("could not write the picture as PNG: out of memory"));
  if (!guarded(writer.png(),
               [&] { write_picture(writer.png(), writer.info(), width, height, rgba.data()); }))
    return std::unexpected(fmt::format("could not write the picture as PNG: {}", failure.text));
  return out;
}

ImageResult<RawPicture> decode_png(std::span<const std::uint8_t> png) {
  Source source{png.data(), png.size(), 0};
  Failure failure;
  ReadStruct reader(failure, source);
  if (!reader.ok()) return does_not_read("out of memory");

  Frame frame;
  if (!guarded(reader.png(), [&] { read_header(reader.png(), reader.info(), frame); }))
    return does_not_read(failure.text);

  // The header alone sets the size, so it is checked before anything is allocated for it.
  std::uint64_t size = 0;
  if (__builtin_mul_overflow(std::uint64_t{frame.row_bytes}, std::uint64_t{frame.height}, &size) ||
      size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected(std::string("the picture is too large to read"));
  if (size > kDecodeLimit)
    return does_not_read(
        fmt::format("a decoded frame of {} bytes is over the limit of {}", size, kDecodeLimit));

  base::SecretBytes pixels(static_cast<std::size_t>(size));
  if (!guarded(reader.png(), [&] { read_rows(reader.png(), frame, pixels.data()); }))
    return does_not_read(failure.text);

  switch (frame.color_type) {
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return RawPicture{frame.width, frame.height, std::move(pixels)};
    case PNG_COLOR_TYPE_GRAY_ALPHA: {
      const std::size_t count = std::size_t{frame.width} * frame.height;
      base::SecretBytes rgba(count * 4);
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t grey = pixels[2 * i], alpha = pixels[2 * i + 1];
        rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = grey;
        rgba[4 * i + 3] = alpha;
      }
      return RawPicture{frame.width, frame.height, std::move(rgba)};
    }
    default:
      return std::unexpected(
          fmt::format("the picture's colors ({}) are not RGBA", color_type_name(frame.color_type)));
  }
}

}  // namespace tovarn::clips::image
