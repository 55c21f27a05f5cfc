#pragma once
// Small cryptographic primitives over OpenSSL 3: AES-256-GCM sealed boxes,
// SHA-256, the CSPRNG and RFC 4648 Base64. Key bytes and secrets live in
// SecretBytes, whose memory is wiped when it is released.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace omra {

inline constexpr size_t kSymmetricKeySize = 32;
inline constexpr size_t kSealedBoxNonceSize = 12;
inline constexpr size_t kSealedBoxTagSize = 16;
// A sealed box is nonce + ciphertext (as long as the plaintext) + tag.
inline constexpr size_t kSealedBoxOverhead = kSealedBoxNonceSize + kSealedBoxTagSize;

// Overwrites every byte a string's buffer holds (up to its capacity), then
// empties it.
void wipeString(std::string& bytes);

// Bytes that are wiped from memory when they are destroyed, moved from or
// replaced.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  SecretBytes(const char* data, size_t size) : bytes_(data, size) {}
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { wipeString(bytes_); }

  std::string_view view() const { return bytes_; }
  const char* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  // For filling in place; keep the size fixed once secrets are written.
  std::string& buffer() { return bytes_; }

 private:
  std::string bytes_;
};

// A 256-bit AES key; its bytes are wiped on destruction.
class SymmetricKey {
 public:
  // Fresh key bytes from the CSPRNG. Throws Error when the generator fails.
  static SymmetricKey generate();
  // Exactly 32 bytes, or nothing.
  static std::optional<SymmetricKey> fromBytes(std::string_view bytes);

  SymmetricKey(const SymmetricKey& other) : bytes_(other.bytes_) {}
  SymmetricKey& operator=(const SymmetricKey& other);
  ~SymmetricKey();

  std::string_view bytes() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }
  const unsigned char* data() const { return bytes_.data(); }

 private:
  SymmetricKey() = default;
  std::array<unsigned char, kSymmetricKeySize> bytes_{};
};

// `size` bytes from the CSPRNG. Throws Error (domain "OpenSSL") on failure.
SecretBytes secureRandomBytes(size_t size);

// AES-256-GCM with a fresh random 96-bit nonce, no associated data; returns
// nonce + ciphertext + tag. Throws Error (domain "OpenSSL") on failure.
std::string sealAESGCM(const SymmetricKey& key, std::string_view plaintext);
// Opens a box made by sealAESGCM; nothing when it is shorter than the
// overhead or does not authenticate under `key`.
std::optional<SecretBytes> openAESGCM(const SymmetricKey& key, std::string_view box);

// The 32-byte SHA-256 digest, and its lower-case hexadecimal form.
std::string sha256(std::string_view data);
std::string sha256Hex(std::string_view data);

// Standard alphabet, "=" padding, no line breaks.
std::string base64Encode(std::string_view data);
// Strict decoding: the standard alphabet only, length a multiple of four,
// padding only at the end. Nothing for anything else.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace omra
