/*
 * Encodes text as a QR code with libqrencode and paints each dark module as an 8 x 8 black block
 * on a white 8-bit grayscale canvas. The canvas has a four-module quiet zone on every side. libpng
 * writes the canvas as a grayscale PNG into a string, which is then base64-encoded into a data
 * URL. A failure while encoding the code or writing the PNG yields no value.
 */
#include "bridge/qr_code_image.h"

#include <png.h>
#include <qrencode.h>

#include <memory>
#include <vector>

#include "base/crypto.h"

namespace omra {

namespace {

constexpr int kPixelsPerModule = 8;
constexpr int kQuietZoneModules = 4;  // the margin scanners need around the code

// libpng's write callback appends each block of PNG bytes to the std::string registered as the I/O
// pointer, so the whole image ends up in memory.
void appendToString(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

std::optional<std::string> encodePNG(const std::vector<unsigned char>& gray, int side) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return std::nullopt;
  }
  std::string out;
  // libpng reports errors by jumping back here; the structs are freed and no image is returned.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::nullopt;
  }
  png_set_write_fn(png, &out, appendToString, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(side), static_cast<png_uint_32>(side), 8, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < side; ++y) {
    // The canvas is stored row after row with one byte per pixel, so row y starts at y * side.
    png_write_row(png, const_cast<png_bytep>(gray.data() + static_cast<size_t>(y) * static_cast<size_t>(side)));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace

std::optional<std::string> makeQRCodeDataURL(std::string_view text) {
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                        QR_ECLEVEL_M),
      &QRcode_free);
  // Version 0 lets libqrencode pick the smallest version that fits; a null result or an empty code
  // means no image.
  if (!code || code->width <= 0) return std::nullopt;
  // A 21-module code becomes 21 + 8 = 29 modules across, so 232 pixels per side.
  const int modules = code->width + 2 * kQuietZoneModules;
  const int side = modules * kPixelsPerModule;
  std::vector<unsigned char> gray(static_cast<size_t>(side) * static_cast<size_t>(side), 0xFF);
  for (int my = 0; my < code->width; ++my) {
    for (int mx = 0; mx < code->width; ++mx) {
      // Only the low bit of each module byte marks a dark module; the other bits are ignored.
      if (!(code->data[my * code->width + mx] & 1)) continue;
      const int x0 = (mx + kQuietZoneModules) * kPixelsPerModule;
      const int y0 = (my + kQuietZoneModules) * kPixelsPerModule;
      for (int y = y0; y < y0 + kPixelsPerModule; ++y) {
        std::fill_n(gray.begin() + static_cast<ptrdiff_t>(y) * side + x0, kPixelsPerModule, 0x00);
      }
    }
  }
  auto png = encodePNG(gray, side);
  if (!png) return std::nullopt;
  return "data:image/png;base64," + base64Encode(*png);
}

}  // namespace omra
