/*
 * Decodes the data URLs from makeQRCodeDataURL and reads the PNG header's width and height, and
 * checks that oversized text yields no image.
 */
#include "bridge/qr_code_image.h"

#include <gtest/gtest.h>

#include "base/crypto.h"

namespace omra {
namespace {

// Reads four bytes from `at` as a big-endian number; for example, 00 00 00 E8 gives 232.
uint32_t bigEndian(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

TEST(MakeQRCodeDataURL, GivesAPngOfEightPixelsPerModule) {
  const auto url = makeQRCodeDataURL("hello");  // version 1: 21 modules, plus a 4-module margin each side
  ASSERT_TRUE(url.has_value());
  const std::string prefix = "data:image/png;base64,";
  ASSERT_EQ(url->rfind(prefix, 0), 0u);
  const auto png = base64Decode(url->substr(prefix.size()));
  ASSERT_TRUE(png.has_value());
  ASSERT_GT(png->size(), 24u);
  EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // The 8-byte signature and the 4-byte chunk length put "IHDR" at offset 12, the width at 16 and
  // the height at 20.
  EXPECT_EQ(png->substr(12, 4), "IHDR");
  // The 21 modules plus 4 margin modules on each side make 29 modules, and 29 × 8 pixels = 232.
  EXPECT_EQ(bigEndian(*png, 16), 232u);
  EXPECT_EQ(bigEndian(*png, 20), 232u);

  const auto longer = makeQRCodeDataURL("https://pay.example/order/" + std::string(200, '7'));
  ASSERT_TRUE(longer.has_value());
  EXPECT_GT(longer->size(), url->size());
}

TEST(MakeQRCodeDataURL, TextBeyondTheLargestCodeGivesNothing) {
  // 8192 'a' characters exceed what the largest code holds, so no image is made.
  EXPECT_FALSE(makeQRCodeDataURL(std::string(8192, 'a')).has_value());
}

}  // namespace
}  // namespace omra
