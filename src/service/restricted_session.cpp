#include "service/restricted_session.h"

namespace omra {

std::shared_ptr<HttpSession> RestrictedSessionHolder::restrictedSession() {
  std::call_once(once_, [this] { session_ = transport_.makeRestrictedSession(); });
  return session_;
}

}  // namespace omra
