/*
 * Cuts a downloaded subscription down to its first YAML document, then later checks that the
 * normalized text still carries the local settings exactly. firstDocumentExtent walks the lines
 * once. It refuses directives, unreadable top-level keys and a top level that is not a mapping,
 * and it records where the first document ends and which leading "..." lines to skip. keptText
 * builds the result without those lines. firstSubscriptionDocument always folds CR LF pairs into
 * an owned string, while the view variant points into the input when no folding or skipping is
 * needed. ensureLocalSettingsHold compares each expected entry byte for byte.
 */
#include "config/subscription_document.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "config/local_overlay.h"
#include "config/yaml_lines.h"
#include "config/yaml_scan.h"

namespace omra {

namespace {

// Both kinds of rejection share this code; only the message prefix tells a refused download from a
// normalization that lost local settings.
constexpr int kUnusableYaml = 40;

[[noreturn]] void refuse(const std::string& why) { throw bridgeError(kUnusableYaml, "subscription refused: " + why); }

[[noreturn]] void broken(const std::string& what) {
  throw bridgeError(kUnusableYaml, "normalized configuration does not keep the local settings: " + what);
}

std::string lineLabel(size_t index) { return "line " + std::to_string(index + 1); }

// The first word of a directive line, at most 16 bytes.
std::string directiveName(std::string_view line) {
  // Stops at the first blank or at 16 bytes: "%YAML 1.2" gives "%YAML".
  size_t end = 0;
  while (end < line.size() && end < 16 && !isYamlBlank(line[end])) ++end;
  return std::string(line.substr(0, end));
}

// Explicit keys ("? key") count as keys, so both kinds go through the same readability checks.
bool isKeyLine(const TopLevelLine& top) {
  return top.kind == TopLevelLineKind::Key || top.kind == TopLevelLineKind::ExplicitKey;
}

// Why a top-level key line cannot be read for certain, or empty.
std::string unreadableKey(const TopLevelLine& top) {
  if (!isKeyLine(top)) return {};
  if (top.kind == TopLevelLineKind::ExplicitKey && !top.readable) {
    return "an explicit key (\"?\") that does not fit on its line";
  }
  if (!top.readable) return "a key written with an alias, an anchor or a tag";
  // A merge key would bring in keys that are not written on lines of their own.
  if (top.key == "<<") return "a merge key (\"<<\") at the top level";
  return {};
}

// Something after "---" on its line other than a comment.
bool hasContentAfterMarker(std::string_view line) {
  // Only a comment may follow the marker: "--- # x" passes, "--- a: 1" does not.
  const auto rest = trimYamlWhitespace(line.substr(3));
  return !rest.empty() && rest[0] != '#';
}

}  // namespace

namespace {

// Where the first document of a text (its CR LF pairs already folded) ends,
// and the "..." lines before it that the core skips.
struct DocumentExtent {
  size_t end = 0;
  // Offsets into the folded text. keptText drops each line together with the break after it.
  std::vector<std::pair<size_t, size_t>> ignored;  // offset and size of each skipped line
  // Non-blank lines after the cut, counted but not kept.
  size_t droppedLines = 0;
  // One-based number of the line that ended the document, or 0 when the document runs to the end
  // of the text.
  size_t endLine = 0;
};

DocumentExtent firstDocumentExtent(std::string_view folded) {
  DocumentExtent extent;
  extent.end = folded.size();  // where the kept text ends
  bool started = false;        // after "---" or the first content line
  bool content = false;
  YamlLineReader reader(folded);
  std::string_view line;
  for (size_t i = 0; reader.next(line); ++i) {
    // Once a key has been seen, indented lines belong to its value and are neither refused nor
    // able to end the document.
    if (content && isIndentedLine(line)) continue;  // inside an entry: nothing to see at the top level
    const auto top = classifyTopLevelLine(line);
    const auto offset = static_cast<size_t>(line.data() - folded.data());
    bool cut = false;
    switch (top.kind) {
      case TopLevelLineKind::Blank:
      case TopLevelLineKind::Comment:
        break;
      case TopLevelLineKind::Directive:
        refuse(lineLabel(i) + " is the YAML directive " + directiveName(line) +
               ", which changes how the core reads the lines after it; directives are not supported");
      case TopLevelLineKind::DocumentStart:
        // A second "---" ends the document at its own offset, so the marker is not kept. The first
        // one only marks the start.
        if (started) {
          extent.end = offset;
          cut = true;
          break;
        }
        if (hasContentAfterMarker(line)) refuse(lineLabel(i) + " has content on the document start line");
        started = true;
        break;
      case TopLevelLineKind::DocumentEnd:
        // A "..." before anything has started is skipped by the core, so it is recorded for
        // removal instead of ending an empty document.
        if (!started) {
          extent.ignored.emplace_back(offset, line.size());
          break;
        }
        // The marker line is kept, plus its break when text follows. In "a: 1\n..." (8 bytes) the
        // marker at offset 5 gives end 8; with a trailing "\n" it gives end 9.
        extent.end = offset + line.size() + (offset + line.size() < folded.size() ? 1 : 0);
        cut = true;
        break;
      case TopLevelLineKind::Key:
      case TopLevelLineKind::ExplicitKey:
        if (const auto why = unreadableKey(top); !why.empty()) refuse(lineLabel(i) + " has " + why);
        started = content = true;
        break;
      case TopLevelLineKind::Indented:
      case TopLevelLineKind::SequenceItem:
      case TopLevelLineKind::ExplicitValue:
      case TopLevelLineKind::Other:
        // Anything other than a key before the first key means the top level is not a mapping.
        // After a key, these lines are left to the entry.
        if (!content) {
          refuse(lineLabel(i) + " begins the configuration, but its top level must be a mapping of keys at column 0");
        }
        break;
    }
    if (cut) {
      extent.endLine = i + 1;
      // The reader is drained only to count the non-blank lines being dropped.
      while (reader.next(line)) {
        if (!trimYamlWhitespaceAndNewlines(line).empty()) ++extent.droppedLines;
      }
      break;
    }
  }
  return extent;
}

// The kept text of a folded text: up to the end, without the skipped lines.
std::string keptText(std::string folded, const DocumentExtent& extent) {
  // Without skipped lines the kept text is just a prefix.
  if (extent.ignored.empty()) {
    // The folded text is not needed any more: cut in place, no second copy.
    folded.resize(extent.end);
    return folded;
  }
  std::string text;
  text.reserve(extent.end);
  size_t from = 0;
  for (const auto& [offset, size] : extent.ignored) {
    text.append(folded, from, offset - from);
    // The min keeps from within end when a skipped line is last and has no break: for "..." alone,
    // from is min(4, 3) = 3.
    from = std::min(offset + size + 1, extent.end);
  }
  if (from < extent.end) text.append(folded, from, extent.end - from);
  return text;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

SubscriptionDocument firstSubscriptionDocument(std::string_view input) {
  // The byte order mark is dropped before folding, so the first line is classified without it.
  if (input.starts_with(kByteOrderMark)) input.remove_prefix(kByteOrderMark.size());
  std::string folded = foldCarriageReturnLineFeeds(input);
  const auto extent = firstDocumentExtent(folded);
  SubscriptionDocument document;
  document.droppedLines = extent.droppedLines;
  document.endLine = extent.endLine;
  document.text = keptText(std::move(folded), extent);
  return document;
}

SubscriptionDocumentView firstSubscriptionDocumentView(std::string_view input) {
  SubscriptionDocumentView document;
  if (input.starts_with(kByteOrderMark)) input.remove_prefix(kByteOrderMark.size());
  // Only CR LF text needs folding and an owned copy; otherwise the extent's offsets are valid in
  // the input itself.
  if (input.find("\r\n") != std::string_view::npos) {
    auto owned = firstSubscriptionDocument(input);
    document.droppedLines = owned.droppedLines;
    document.endLine = owned.endLine;
    document.owned_ = std::move(owned.text);
    return document;
  }
  const auto extent = firstDocumentExtent(input);
  document.droppedLines = extent.droppedLines;
  document.endLine = extent.endLine;
  if (extent.ignored.empty()) {
    // The result views `input`, so the caller's buffer must outlive the document view.
    document.view_ = input.substr(0, extent.end);
  } else {
    document.owned_ = keptText(std::string(input), extent);
  }
  return document;
}

// Each expected key (the listener entries for `secret`, plus "mode") must appear exactly once as a
// plain key, and its text from the key line to its last content line must equal what was written.
// Keys in localAccessKeys that are not expected must be absent. Any failure throws code 40.
void ensureLocalSettingsHold(std::string_view text, std::string_view secret, std::string_view mode) {
  std::map<std::string, std::string, std::less<>> expected;
  for (auto& entry : localListenerEntries(secret)) expected.emplace(std::move(entry.key), std::move(entry.text));
  expected.emplace("mode", "mode: " + std::string(mode) + "\n");
  const auto& owned = localAccessKeys();

  std::map<std::string, int, std::less<>> seen;
  YamlLineReader reader(text);
  std::string_view line;
  bool content = false;
  bool ended = false;
  // The entry being read: its key and its lines up to its last content line.
  std::string key;
  std::string entryText;
  // Blank and comment lines join the entry only if a content line follows, so blank lines between
  // entries do not spoil the comparison.
  std::string pending;  // blank and comment lines not yet known to be inside the entry
  const auto closeEntry = [&] {
    if (key.empty()) return;
    const auto want = expected.find(key);
    if (want != expected.end() && entryText != want->second) broken("\"" + key + "\" is not as written");
    key.clear();
  };
  for (size_t i = 0; reader.next(line); ++i) {
    // Indented lines of entries that are not compared are skipped without being classified.
    if (content && !ended && key.empty() && isIndentedLine(line)) continue;  // inside an entry that is not ours
    const auto top = classifyTopLevelLine(line);
    if (ended) {
      // After "..." only blank lines may follow; even a comment is refused.
      if (top.kind != TopLevelLineKind::Blank) broken(lineLabel(i) + " follows the end of the document");
      continue;
    }
    switch (top.kind) {
      case TopLevelLineKind::Blank:
      case TopLevelLineKind::Comment:
        if (!key.empty()) pending.append(line).append("\n");
        continue;
      case TopLevelLineKind::Key:
      case TopLevelLineKind::ExplicitKey: {
        closeEntry();
        if (const auto why = unreadableKey(top); !why.empty()) broken(lineLabel(i) + " has " + why);
        content = true;
        const bool written = expected.count(top.key) != 0;
        if (!written && owned.count(top.key) != 0) broken("\"" + top.key + "\" is present");
        if (written) {
          // A repeated key is refused even when both copies match. An explicit-key form counts as
          // not as written.
          if (++seen[top.key] > 1) broken("\"" + top.key + "\" appears more than once");
          if (top.kind != TopLevelLineKind::Key) broken("\"" + top.key + "\" is not as written");
          key = top.key;
          entryText.assign(line).append("\n");
          pending.clear();
        }
        continue;
      }
      case TopLevelLineKind::DocumentEnd:
        closeEntry();
        ended = true;
        continue;
      case TopLevelLineKind::DocumentStart:
        if (content) broken(lineLabel(i) + " starts a second document");
        continue;
      case TopLevelLineKind::Directive:
        broken(lineLabel(i) + " is a directive");
      default:
        if (!content) broken(lineLabel(i) + " comes before the first key");
        // Content lines extend the compared entry along with any held blank or comment lines. For
        // other keys they are just passed over.
        if (!key.empty()) {
          entryText.append(pending).append(line).append("\n");
          pending.clear();
        }
        continue;
    }
  }
  // The last entry has no following key to close it, so it is compared here.
  closeEntry();
  for (const auto& [name, text] : expected) {
    // Every expected key must have been seen at least once.
    if (seen.count(name) == 0) broken("\"" + name + "\" is missing");
  }
}

}  // namespace omra
