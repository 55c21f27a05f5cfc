/*
 * Implements the OpenSSL-backed primitives: self-wiping secret storage, key and random generation,
 * AES-256-GCM boxes, SHA-256 and Base64. OpenSSL failures become Error values of the "OpenSSL"
 * domain through openSSLError, which also empties the thread's OpenSSL error queue. sealAESGCM and
 * openAESGCM share one box layout, nonce then ciphertext then tag, so a box opens only under the
 * key that sealed it.
 */
#include "base/crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "base/error.h"

namespace omra {

namespace {

// Takes the earliest queued OpenSSL error and appends its text to the context, then clears the
// rest of the queue so a later failure cannot report a stale code. With an empty queue the code is
// 0 and the text is the context alone; the mask keeps the code non-negative as an int.
Error openSSLError(const std::string& context) {
  const unsigned long code = ERR_get_error();
  std::string text = context;
  if (code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  ERR_clear_error();
  return Error("OpenSSL", static_cast<int>(code & 0x7fffffff), text);
}

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

unsigned char* bytesOf(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character to its index in kAlphabet, or -1 for anything else, '=' included, which the
// decoder treats itself.
int base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

void wipeString(std::string& bytes) {
  // Growing to the capacity exposes (and zero-fills) the whole buffer, so
  // bytes left behind by an earlier, longer content are covered too.
  bytes.resize(bytes.capacity());
  OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

// Copies rather than moves the string, then wipes the source, so the old buffer is zeroed instead
// of handed over.
SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(other.bytes_) { wipeString(other.bytes_); }

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  // The self-check keeps an object from wiping the very bytes it is about to keep.
  if (this != &other) {
    wipeString(bytes_);
    bytes_ = other.bytes_;
    wipeString(other.bytes_);
  }
  return *this;
}

SymmetricKey SymmetricKey::generate() {
  SymmetricKey key;
  if (RAND_bytes(key.bytes_.data(), static_cast<int>(key.bytes_.size())) != 1) {
    throw openSSLError("the secure random generator failed");
  }
  return key;
}

std::optional<SymmetricKey> SymmetricKey::fromBytes(std::string_view bytes) {
  // Any other size gives nothing rather than a padded or truncated key.
  if (bytes.size() != kSymmetricKeySize) return std::nullopt;
  SymmetricKey key;
  std::copy(bytes.begin(), bytes.end(), key.bytes_.begin());
  return key;
}

SymmetricKey& SymmetricKey::operator=(const SymmetricKey& other) {
  bytes_ = other.bytes_;
  return *this;
}

SymmetricKey::~SymmetricKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

SecretBytes secureRandomBytes(size_t size) {
  SecretBytes out;
  out.buffer().resize(size);
  // A zero size skips the generator and returns empty SecretBytes.
  if (size > 0 && RAND_bytes(bytesOf(out.buffer()), static_cast<int>(size)) != 1) {
    throw openSSLError("the secure random generator failed");
  }
  return out;
}

std::string sealAESGCM(const SymmetricKey& key, std::string_view plaintext) {
  // Keeps the whole box within INT32_MAX, since OpenSSL takes the lengths as int.
  if (plaintext.size() > static_cast<size_t>(INT32_MAX) - kSealedBoxOverhead) {
    throw Error("OpenSSL", 0, "the data is too large to seal");
  }
  // A 5-byte plaintext gives a 33-byte box: nonce in bytes 0 to 11, ciphertext in 12 to 16, tag in
  // 17 to 32.
  std::string box(kSealedBoxOverhead + plaintext.size(), '\0');
  unsigned char* nonce = bytesOf(box);
  unsigned char* ciphertext = nonce + kSealedBoxNonceSize;
  unsigned char* tag = ciphertext + plaintext.size();
  if (RAND_bytes(nonce, static_cast<int>(kSealedBoxNonceSize)) != 1) throw openSSLError("the secure random generator failed");

  CipherContext ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  // The cipher is chosen first so the nonce length can be set before key and nonce are loaded. GCM
  // yields one output byte per input byte, so Update must write the whole plaintext and Final
  // nothing; any other count counts as failure.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kSealedBoxNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), ciphertext, &length, bytesOf(plaintext), static_cast<int>(plaintext.size())) != 1 ||
      static_cast<size_t>(length) != plaintext.size() ||
      EVP_EncryptFinal_ex(ctx.get(), ciphertext + length, &length) != 1 || length != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kSealedBoxTagSize), tag) != 1) {
    throw openSSLError("AES-GCM encryption failed");
  }
  return box;
}

std::optional<SecretBytes> openAESGCM(const SymmetricKey& key, std::string_view box) {
  if (box.size() < kSealedBoxOverhead || box.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
  const size_t textSize = box.size() - kSealedBoxOverhead;
  const unsigned char* nonce = bytesOf(box);
  const unsigned char* ciphertext = nonce + kSealedBoxNonceSize;
  // The tag control takes a non-const pointer; give it a copy.
  std::array<unsigned char, kSealedBoxTagSize> tag{};
  std::copy(ciphertext + textSize, ciphertext + textSize + kSealedBoxTagSize, tag.begin());

  SecretBytes plaintext;
  plaintext.buffer().resize(textSize);
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  // An empty output buffer still needs a valid pointer for EVP_DecryptFinal_ex.
  unsigned char scratch[16];
  unsigned char* out = textSize > 0 ? bytesOf(plaintext.buffer()) : scratch;
  // The expected tag is set before DecryptFinal, where GCM checks it; a wrong key or any altered
  // byte of nonce, ciphertext or tag fails there.
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kSealedBoxNonceSize), nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
      EVP_DecryptUpdate(ctx.get(), out, &length, ciphertext, static_cast<int>(textSize)) == 1 &&
      static_cast<size_t>(length) == textSize &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kSealedBoxTagSize), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), out + length, &length) == 1;
  // Cleared on success and failure alike, so a failed authentication leaves nothing queued for a
  // later openSSLError. On failure the partial plaintext is released through SecretBytes, which
  // wipes it.
  ERR_clear_error();
  if (!ok) return std::nullopt;
  return plaintext;
}

std::string sha256(std::string_view data) {
  std::string digest(32, '\0');
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), bytesOf(digest), &size, EVP_sha256(), nullptr) != 1 || size != 32) {
    throw openSSLError("SHA-256 failed");
  }
  return digest;
}

std::string sha256Hex(std::string_view data) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string digest = sha256(data);
  std::string out;
  out.reserve(64);
  // Each byte yields two digits, high nibble first: 0xa5 becomes "a5".
  for (unsigned char c : digest) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::string base64Encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  const auto* in = bytesOf(data);
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t n = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  // Leftover bytes are padded: "Ma" (0x4D, 0x61) gives n = 0x4D6100, indexes 19, 22 and 4, so
  // "TWE="; a single leftover byte gives two characters and "==".
  const size_t rest = data.size() - i;
  if (rest == 1) {
    const uint32_t n = uint32_t{in[i]} << 16;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.append("==");
  } else if (rest == 2) {
    const uint32_t n = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      // '=' counts only in the third or fourth place of the last group, standing for zero bits.
      if (c == '=' && last && k >= 2) {
        values[k] = 0;
        ++padding;
        continue;
      }
      // Once padding has begun nothing else may follow, so "TW=E" is refused.
      if (padding > 0) return std::nullopt;  // data after padding
      values[k] = base64Value(c);
      if (values[k] < 0) return std::nullopt;
    }
    const uint32_t n = (uint32_t(values[0]) << 18) | (uint32_t(values[1]) << 12) | (uint32_t(values[2]) << 6) |
                       uint32_t(values[3]);
    // The padding count decides how many bytes the group yields: "TWE=" gives the two bytes "Ma".
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    if (padding < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

}  // namespace omra
