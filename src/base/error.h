#pragma once
// The one error value of the system: everything that can fail towards the page
// carries a domain, a code and a human-readable description. Only the
// description ever crosses the bridge.
#include <exception>
#include <string>

namespace omra {

inline constexpr const char* kNativeBridgeDomain = "NativeBridge";

class Error : public std::exception {
 public:
  Error() = default;
  Error(std::string domain, int code, std::string description)
      : domain_(std::move(domain)), code_(code), description_(std::move(description)) {}

  const std::string& domain() const { return domain_; }
  int code() const { return code_; }
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  bool operator==(const Error& other) const {
    return domain_ == other.domain_ && code_ == other.code_ && description_ == other.description_;
  }

 private:
  std::string domain_ = kNativeBridgeDomain;
  int code_ = 0;
  std::string description_;
};

// An error of the "NativeBridge" domain.
inline Error bridgeError(int code, std::string description) {
  return Error(kNativeBridgeDomain, code, std::move(description));
}

// Converters at the edges: errno (domain "POSIX"), with an optional context.
Error errnoError(int err, const std::string& context = {});

}  // namespace omra
