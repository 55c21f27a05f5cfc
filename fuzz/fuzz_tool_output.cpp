// The parsers of the system tools' output (networksetup, scutil, route).
#include "fuzz_input.h"
#include "sysproxy/proxy_tool_output.h"

using namespace omra;

// The same bytes are fed to every parser as though they were each tool's output; results are
// dropped, so only crashes count.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view output = fuzz::text(data, size);
  (void)parseNetworkServiceList(output);
  (void)parseNetworkServiceOrder(output);
  (void)parseDefaultRouteInterface(output);
  (void)serviceInfoShowsIPAddress(output);
  (void)parseProxyEndpoint(output);
  (void)parseEffectiveProxyValues(output);
  (void)proxyCommandNames(output);
  return 0;
}
