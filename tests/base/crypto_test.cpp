/*
 * Checks the crypto helpers against fixed expectations. Base64 must round-trip the RFC vectors and
 * reject anything but strict padded input, and SHA-256 must match known digests. AES-GCM boxes
 * must grow by a fixed 28 bytes, start with a fresh 12-byte nonce and refuse any tampering. The
 * key and secret-buffer tests pin that keys are exactly 32 bytes, and that moving or wiping a
 * secret leaves the source empty.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>

namespace omra {
namespace {

// One vector: encoding plain must give exactly encoded, and decoding encoded must give back plain
// byte for byte.
struct Base64Case {
  std::string plain;
  std::string encoded;
};

// RFC 4648, section 10.
const Base64Case kRfcVectors[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"},
};

TEST(Base64, EncodesAndDecodesTheRfcVectors) {
  for (const auto& c : kRfcVectors) {
    EXPECT_EQ(base64Encode(c.plain), c.encoded);
    auto decoded = base64Decode(c.encoded);
    // ASSERT rather than EXPECT, because the next line dereferences the optional and an empty one
    // would be undefined.
    ASSERT_TRUE(decoded) << c.encoded;
    EXPECT_EQ(*decoded, c.plain);
  }
}

// Each string breaks one rule: missing or short padding, a newline or space, padding in the middle
// or followed by data, URL-safe alphabet characters, or nothing but padding.
TEST(Base64, RefusesAnythingButStrictPaddedBase64) {
  for (const char* bad : {"Zg", "Zg=", "Zm9v\n", " Zm9v", "Zm9v YmFy", "Zm 9", "Zg==Zg==", "Z===", "Zm=v", "Zm9-", "Zm9_", "===="}) {
    EXPECT_FALSE(base64Decode(bad)) << bad;
  }
}

TEST(Sha256, MatchesKnownDigests) {
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256("abc").size(), 32u);
}

// The 28 extra bytes are the 12-byte nonce read at offset 0 in the next test plus the trailing
// tag, so an empty input gives a 28-byte box and the 1000-byte one gives 1028.
TEST(AesGcm, SealedBoxIsPlaintextPlus28BytesAndOpens) {
  const SymmetricKey key = SymmetricKey::generate();
  for (const std::string& plain : {std::string(), std::string("x"), std::string(1000, 'q')}) {
    const std::string box = sealAESGCM(key, plain);
    EXPECT_EQ(box.size(), plain.size() + 28);
    auto opened = openAESGCM(key, box);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->view(), plain);
  }
}

// Two seals of the same text under one key must differ in their first 12 bytes, the nonce, so no
// nonce is reused.
TEST(AesGcm, FreshNonceEveryTime) {
  const SymmetricKey key = SymmetricKey::generate();
  EXPECT_NE(sealAESGCM(key, "same").substr(0, 12), sealAESGCM(key, "same").substr(0, 12));
}

TEST(AesGcm, RefusesTamperedShortOrForeignBoxes) {
  const SymmetricKey key = SymmetricKey::generate();
  const std::string box = sealAESGCM(key, "secret text");
  // Flipping the lowest bit at each offset must fail authentication, and the last index lies
  // inside the tag.
  for (size_t at : {size_t{0}, size_t{12}, box.size() - 1}) {  // nonce, ciphertext, tag
    std::string tampered = box;
    tampered[at] = static_cast<char>(tampered[at] ^ 1);
    EXPECT_FALSE(openAESGCM(key, tampered)) << at;
  }
  // 27 bytes is one short of the smallest possible box of 28, so a box too short to hold nonce and
  // tag is refused.
  EXPECT_FALSE(openAESGCM(key, box.substr(0, 27)));
  // A different, freshly generated key must not open the box.
  EXPECT_FALSE(openAESGCM(SymmetricKey::generate(), box));
}

TEST(SymmetricKey, TakesExactly32Bytes) {
  EXPECT_FALSE(SymmetricKey::fromBytes(std::string(31, 'k')));
  EXPECT_FALSE(SymmetricKey::fromBytes(std::string(33, 'k')));
  auto key = SymmetricKey::fromBytes(std::string(32, 'k'));
  ASSERT_TRUE(key);
  EXPECT_EQ(key->bytes(), std::string(32, 'k'));
  // Two generated keys differ, so generate() draws fresh bytes each time.
  EXPECT_NE(SymmetricKey::generate().bytes(), SymmetricKey::generate().bytes());
}

TEST(SecretBytes, MovingLeavesTheSourceEmpty) {
  SecretBytes a(std::string("credential"));
  SecretBytes b(std::move(a));
  EXPECT_EQ(b.view(), "credential");
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the point of the test
  std::string s = "password";
  // After wipeString the string must also be empty.
  wipeString(s);
  EXPECT_TRUE(s.empty());
}

}  // namespace
}  // namespace omra
