// The host filter and the address normalizers: subscription addresses, the
// API base, request paths and log labels.
#include "base/url.h"
#include "config/subscription_address.h"
#include "fuzz_input.h"
#include "logging/redaction.h"
#include "service/api_base.h"
#include "service/host_filter.h"
#include "service/request_path.h"

using namespace omra;

// Every normalizer gets the same raw text and its result is dropped; only crashes and sanitizer
// faults count.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::text(data, size);
  (void)isUnsafeRemoteHost(input);
  (void)isUnsafeConnectAddress(input);
  (void)validatedServerSubscriptionURL(input);
  (void)normalizedRemoteAPIBase(input);
  (void)removeDotSegments(input);
  (void)encodedRequestPath(input);
  (void)safeURLLabel(input);
  // The functions taking a parsed URL are reached only when parseURL accepts the text.
  if (auto url = parseURL(input)) {
    (void)canonicalClashMetaSubscriptionURL(*url);
    (void)verifiedHTTPSSubscriptionURL(*url);
    (void)effectiveRequestPath(*url);
    (void)isSubscriptionLikeURL(*url);
  }
  return 0;
}
