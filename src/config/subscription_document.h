#pragma once
// The top level of a subscription as the core reads it, checked before and
// after the normalization. The core reads one YAML document and refuses a
// key written twice; the line functions see what the core sees only when the
// document's top level is a plain block mapping at column 0. These checks
// make sure of that, and that no subscription can outvote the local
// settings. Pure functions; failures throw an Error of code 40.
#include <optional>
#include <string>
#include <string_view>

namespace omra {

struct SubscriptionDocument {
  std::string text;          // the first document: byte order mark dropped, CR LF read as LF
  size_t droppedLines = 0;   // non-blank lines after the end of the first document
  size_t endLine = 0;        // 1-based line that ended the first document, 0 when none did
};

// The first YAML document of a subscription. A "..." line ends it and stays;
// a "---" line after content ends it and goes; what follows is dropped.
// Refused: a directive (%YAML, %TAG), content on a "---" line, a top level
// that is not a block mapping at column 0, and a top-level key the line
// functions cannot read for certain (an alias, an anchor or a tag on it, an
// explicit key that does not fit on its line, the merge key "<<").
SubscriptionDocument firstSubscriptionDocument(std::string_view input);

// The same document without a copy of it where none is needed: a view into
// the input when there is no CR LF to fold and no "..." line before it to
// leave out, its own text otherwise.
class SubscriptionDocumentView {
 public:
  std::string_view text() const { return owned_ ? std::string_view(*owned_) : view_; }
  // A view into an input without a CR LF pair, so the text holds none.
  bool isView() const { return !owned_; }
  size_t droppedLines = 0;
  size_t endLine = 0;

 private:
  friend SubscriptionDocumentView firstSubscriptionDocumentView(std::string_view input);
  std::optional<std::string> owned_;
  std::string_view view_;
};
SubscriptionDocumentView firstSubscriptionDocumentView(std::string_view input);

// Checks a normalized configuration: one document, a block mapping at column
// 0, the local settings (localListenerEntries and "mode: " + mode) each once
// and exactly as written, and no other key of localAccessKeys. Throws when it
// does not hold.
void ensureLocalSettingsHold(std::string_view text, std::string_view secret, std::string_view mode);

}  // namespace omra
