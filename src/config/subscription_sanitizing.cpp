#include "config/subscription_sanitizing.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "base/memory.h"
#include "config/config_entries.h"
#include "config/yaml_lines.h"
#include "config/yaml_scan.h"
#include "controller/node_name_classification.h"

namespace omra {

namespace {

constexpr std::string_view kBuiltInTargets[] = {"DIRECT", "REJECT", "REJECT-DROP", "PASS", "COMPATIBLE"};

// What a group emptied by the filtering gets as its one member: the core
// refuses an empty group, and the name stays valid wherever it is used.
constexpr std::string_view kEmptiedGroupMember = "DIRECT";

// Starts a new output line: the lines are joined with LF.
void beginLine(std::string& out, bool& first) {
  if (!first) out += '\n';
  first = false;
}

void appendLine(std::string& out, bool& first, std::string_view line) {
  beginLine(out, first);
  out += line;
}

// ASCII lower-casing is enough: no other character lower-cases into a run of
// ASCII letters that the tests below look for.
std::string lowercasedForMatching(std::string_view line) {
  std::string out(line);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A declared name: where its bytes are in the scan's buffer, its hash, and
// whether an informational proxy bears it.
struct DeclaredName {
  size_t offset;
  size_t size;
  size_t hash;
  bool informational;
};

// The declared names, for the membership tests of every group member: open
// addressing over one array of eight-byte slots (a part of the name's hash
// and its place in the list of names), built once all names are known. The
// names' bytes were copied into one buffer in the order they are declared,
// while their lines were at hand, so the members of a group, which mostly
// follow that order, are compared against neighbouring bytes, not against
// names spread over the whole text. The table stays small enough for the
// caches at tens of thousands of names and costs no allocation per name.
class NameTable {
 public:
  // The names, each kept once, from the buffer of their bytes; a name is
  // informational when any of its declarations is.
  void build(std::vector<char> bytes, const std::vector<DeclaredName>& names) {
    bytes_ = std::move(bytes);  // never changed below: the views into it stay valid
    size_t capacity = 16;
    while (capacity < names.size() * 2) capacity *= 2;
    slots_.assign(capacity, Slot{});
    names_.clear();
    names_.reserve(names.size());
    informational_.clear();
    // The slot of a name a few places ahead is fetched while this one goes
    // in: the slots are read in no order, and a large table misses the caches.
    constexpr size_t kAhead = 8;
    for (size_t i = 0; i < names.size(); ++i) {
      if (i + kAhead < names.size()) __builtin_prefetch(&slots_[names[i + kAhead].hash & (slots_.size() - 1)]);
      const std::string_view name(bytes_.data() + names[i].offset, names[i].size);
      Slot& slot = slots_[slotOf(name, names[i].hash)];
      if (!slot.used()) {
        names_.push_back(name);
        informational_.push_back(false);
        slot = {static_cast<uint32_t>(names[i].hash >> 32), static_cast<uint32_t>(names_.size())};
      }
      if (names[i].informational) informational_[slot.position - 1] = true;
    }
  }

  // For each name: declared and not borne by an informational proxy. The
  // members of a list are looked up together so the memory each lookup
  // reads is fetched a few names ahead: its slot first, then the name the
  // slot points to.
  std::vector<bool> areValid(std::span<const std::string_view> names) const {
    std::vector<size_t> hashes(names.size());
    for (size_t i = 0; i < names.size(); ++i) hashes[i] = std::hash<std::string_view>{}(names[i]);
    const size_t mask = slots_.size() - 1;
    constexpr size_t kSlotAhead = 16;
    constexpr size_t kNameAhead = 8;
    for (size_t i = 0; i < std::min(kSlotAhead, names.size()); ++i) __builtin_prefetch(&slots_[hashes[i] & mask]);
    std::vector<bool> valid(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      if (i + kSlotAhead < names.size()) __builtin_prefetch(&slots_[hashes[i + kSlotAhead] & mask]);
      if (i + kNameAhead < names.size()) {
        const Slot& home = slots_[hashes[i + kNameAhead] & mask];
        if (home.used()) __builtin_prefetch(names_[home.position - 1].data());
      }
      const Slot& slot = slots_[slotOf(names[i], hashes[i])];
      valid[i] = slot.used() && !informational_[slot.position - 1];
    }
    return valid;
  }

  template <class Fn>
  void forEach(Fn&& fn) const {
    for (const auto name : names_) fn(name);
  }

 private:
  // Fewer than 2^32 names: each takes a line of the text.
  struct Slot {
    uint32_t tag = 0;       // the upper half of the name's hash
    uint32_t position = 0;  // 1 + the name's index in names_; 0: empty
    bool used() const { return position != 0; }
  };

  // The slot holding the name, or the empty one where it would go (the
  // table is never more than half full, so there is one).
  size_t slotOf(std::string_view name, size_t hash) const {
    const size_t mask = slots_.size() - 1;
    const auto tag = static_cast<uint32_t>(hash >> 32);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (!slot.used()) return i;
      if (slot.tag == tag && names_[slot.position - 1] == name) return i;
    }
  }

  std::vector<Slot> slots_ = std::vector<Slot>(16);
  std::vector<char> bytes_;  // a vector: moving the table keeps the views into it valid
  std::vector<std::string_view> names_;
  std::vector<bool> informational_;
};

// The name of an entry (as entryName reads it), as a view into the entry or
// into `scratch`.
std::optional<std::string_view> entryNameView(std::span<const std::string_view> entry, std::string& scratch) {
  if (entry.empty()) return std::nullopt;
  if (!isFlowEntry(trimYamlWhitespaceAndNewlines(entry[0]))) {
    auto name = entryName(entry);
    if (!name) return std::nullopt;
    scratch = std::move(*name);
    return scratch;
  }
  const auto token = flowMapNameToken(entry[0]);
  if (!token) return std::nullopt;
  return yamlScalarView(*token, scratch, false);
}

// A run of lines forEachConfigPiece hands over at once: one entry, or
// consecutive lines outside the entries.
struct PieceRun {
  ConfigPiece piece;
  bool informational;  // a proxy entry the sanitizing drops
  size_t begin;
  size_t count;
};

// The lines of the text, its pieces, and the names they declare, so the
// writing pass need not split them again.
struct LineScan {
  std::vector<std::string_view> lines;  // as splitConfigLines gives them
  std::vector<PieceRun> pieces;
  NameTable declared;
};

// The names a group list keeps: declared, and not of an informational proxy
// (those are dropped, and must not stay behind in group lists).
struct ValidNames {
  const NameTable& declared;
  std::vector<bool> containEach(std::span<const std::string_view> names) const { return declared.areValid(names); }
};

// Splits the text and reads its pieces and names in the same pass, each line
// while it is still in the caches. The entries of removed sections declare
// nothing.
LineScan scanLines(std::string_view text, const YamlKeySet* removed = nullptr) {
  LineScan scan;
  // Whether the entries of a section are left out, looked up once.
  const bool proxiesRemoved = removed != nullptr && removed->count("proxies") != 0;
  const bool groupsRemoved = removed != nullptr && removed->count("proxy-groups") != 0;
  const auto isRemovedPiece = [&](ConfigPiece piece) {
    return piece == ConfigPiece::Proxy ? proxiesRemoved : piece == ConfigPiece::Group && groupsRemoved;
  };
  const size_t expectedLines = text.size() / 48 + 1;
  scan.lines.reserve(expectedLines);
  scan.pieces.reserve(expectedLines);
  std::vector<char> bytes;  // the declared names, one after another
  std::vector<DeclaredName> declared;
  declared.reserve(expectedLines);
  adviseHugePages(scan.lines.data(), scan.lines.capacity() * sizeof(std::string_view));
  adviseHugePages(scan.pieces.data(), scan.pieces.capacity() * sizeof(PieceRun));
  adviseHugePages(declared.data(), declared.capacity() * sizeof(DeclaredName));
  const auto declare = [&](std::string_view name, bool informational) {
    declared.push_back({bytes.size(), name.size(), std::hash<std::string_view>{}(name), informational});
    bytes.insert(bytes.end(), name.begin(), name.end());
  };
  for (const auto target : kBuiltInTargets) declare(target, false);
  std::string scratch;
  const ConfigPieceFn onPiece = [&](ConfigPiece piece, std::span<const std::string_view> entry) {
    if (isRemovedPiece(piece)) return;
    const auto begin = static_cast<size_t>(entry.data() - scan.lines.data());
    // A run of lines grows only with the line right after it (a removed
    // entry between the two leaves a gap).
    if (piece == ConfigPiece::Line && !scan.pieces.empty() && scan.pieces.back().piece == ConfigPiece::Line &&
        scan.pieces.back().begin + scan.pieces.back().count == begin) {
      scan.pieces.back().count += entry.size();
      return;
    }
    scan.pieces.push_back({piece, false, begin, entry.size()});
    if (piece == ConfigPiece::Line) return;
    const auto name = entryNameView(entry, scratch);
    if (!name || name->empty()) return;
    const bool informational = piece == ConfigPiece::Proxy && isInformationalProxyChoice(*name);
    scan.pieces.back().informational = informational;
    declare(*name, informational);
  };
  ConfigPieceReader pieces;
  YamlLineReader reader(text, true);
  std::string_view line;
  while (reader.next(line)) {
    scan.lines.push_back(line);
    pieces.feed(scan.lines, onPiece);
  }
  pieces.finish(scan.lines, onPiece);
  scan.declared.build(std::move(bytes), declared);
  return scan;
}

// The "[" and "]" of the list of the `proxies` key of a line: the line's own
// key ("proxies: [...]"), or an entry of the line's first flow map.
std::optional<std::pair<size_t, size_t>> proxiesFlowList(std::string_view line) {
  size_t open = std::string_view::npos;
  if (const auto key = yamlLineKey(line)) {
    if (key->key == "proxies" && key->value.starts_with('[')) {
      open = static_cast<size_t>(key->value.data() - line.data());
    } else if (key->dashes == 0) {
      return std::nullopt;
    }
  }
  if (open == std::string_view::npos) {
    const size_t brace = line.find('{');
    if (brace == std::string_view::npos || !isFlowEntry(trimYamlWhitespaceAndNewlines(line))) return std::nullopt;
    forEachYamlFlowMapEntry(line, brace, [&](const std::string& key, size_t begin, size_t end) {
      if (key != "proxies") return true;
      if (end > begin && line[begin] == '[') open = begin;
      return false;
    });
  }
  if (open == std::string_view::npos) return std::nullopt;
  const size_t close = yamlFlowCollectionEnd(line, open);
  if (close == std::string_view::npos) return std::nullopt;
  return std::make_pair(open, close);
}

struct FilteredList {
  std::string line;
  size_t open = 0;   // of the "[" in the new line
  size_t close = 0;  // of the "]" in the new line
  bool emptied = false;  // it had members and keeps none
};

// `isValid(name)` tells whether a member stays.
// A list's member names: views into its lines, or into `decoded` for those
// whose escapes had to be read.
struct MemberNames {
  std::vector<std::string_view> names;
  std::deque<std::string> decoded;
  void add(std::string_view scalar, bool plainComments) {
    std::string scratch;
    const auto name = yamlScalarView(scalar, scratch, plainComments);
    names.push_back(name.data() == scratch.data() ? std::string_view(decoded.emplace_back(std::move(scratch))) : name);
  }
};

// `validEach(names)` tells for each member name whether it stays.
template <class ValidEach>
FilteredList filteredFlowList(std::string_view line, size_t open, size_t close, const ValidEach& validEach) {
  FilteredList out;
  out.line.reserve(line.size() + line.size() / 8);
  out.line.assign(line.substr(0, open + 1));
  MemberNames members;
  forEachFlowListItem(line.substr(open + 1, close - open - 1),
                      [&](std::string_view item) { members.add(item, false); });
  const std::vector<bool> valid = validEach(members.names);
  bool first = true;
  size_t removed = 0;
  for (size_t i = 0; i < members.names.size(); ++i) {
    if (!valid[i]) {
      ++removed;
      continue;
    }
    if (!first) out.line += ", ";
    first = false;
    appendYamlDoubleQuotedScalar(out.line, members.names[i]);
  }
  out.emptied = first && removed > 0;
  out.open = open;
  out.close = out.line.size();
  out.line.append(line.substr(close));
  return out;
}

// The list with the one member a group emptied by the filtering gets.
std::string withEmptiedGroupMember(const FilteredList& list) {
  return list.line.substr(0, list.open + 1) + yamlDoubleQuotedScalar(kEmptiedGroupMember) +
         list.line.substr(list.close);
}

bool isTrueWord(std::string_view value) {
  const auto word = lowercasedForMatching(yamlScalarValue(value));
  return word == "true" || word == "yes" || word == "on";
}

// Whether a group key gives the group members besides its `proxies` list
// (proxy providers, or every proxy).
bool addsMembers(std::string_view key, std::string_view value) {
  if (key == "use") return value != "[]" && value != "~" && value != "null";
  if (key == "include-all" || key == "include-all-proxies" || key == "include-all-providers") {
    return isTrueWord(value);
  }
  return false;
}

// Whether the text equals the lower-case `lower` once ASCII lower-cased.
bool equalsLowercased(std::string_view text, std::string_view lower) {
  for (size_t i = 0; i < lower.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// A phrase the fingerprint test looks for, in lower case, and where its
// colon is: every place the phrase could start in a line is found from a
// colon of the line, which are few in a proxy line.
struct ColonPhrase {
  std::string_view text;
  size_t colon;
};

constexpr ColonPhrase colonPhrase(std::string_view text) { return {text, text.find(':')}; }

// Which of the phrases the line holds once ASCII lower-cased: one walk from
// colon to colon answers for all of them, without a lower-cased copy of the
// line.
template <size_t N>
std::array<bool, N> colonPhrasesIn(std::string_view line, const std::array<ColonPhrase, N>& phrases) {
  std::array<bool, N> found{};
  for (size_t colon = line.find(':'); colon != std::string_view::npos; colon = line.find(':', colon + 1)) {
    for (size_t k = 0; k < N; ++k) {
      const auto& phrase = phrases[k];
      if (found[k] || colon < phrase.colon || colon - phrase.colon + phrase.text.size() > line.size()) continue;
      found[k] = equalsLowercased(line.substr(colon - phrase.colon, phrase.text.size()), phrase.text);
    }
  }
  return found;
}

// Whether a flow proxy line needs "client-fingerprint: chrome" (see
// normalizeFlowProxyLine). The node types come first: most lines are of
// neither type, and their walk looks for two phrases only.
bool needsClientFingerprint(std::string_view line) {
  static constexpr std::array<ColonPhrase, 2> kTypes = {colonPhrase("type: vless"), colonPhrase("type: anytls")};
  static constexpr std::array<ColonPhrase, 3> kOptions = {colonPhrase("tls: true"), colonPhrase("reality-opts:"),
                                                          colonPhrase("client-fingerprint:")};
  const auto [vless, anytls] = colonPhrasesIn(line, kTypes);
  if (!vless && !anytls) return false;
  const auto [tls, reality, fingerprint] = colonPhrasesIn(line, kOptions);
  return ((vless && tls && reality) || anytls) && !fingerprint;
}

// normalizeFlowProxyLine, appended to `out`.
void appendNormalizedFlowProxyLine(std::string& out, std::string_view line) {
  if (!needsClientFingerprint(line)) {
    out += line;
    return;
  }
  // The brace that closes the entry's map; a "}" in a comment after it is not.
  const size_t open = line.find('{');
  size_t brace = line.rfind('}');
  if (open != std::string_view::npos && line.find('#', open) != std::string_view::npos) {
    const size_t close = yamlFlowCollectionEnd(line, open);
    if (close != std::string_view::npos) brace = close;
  }
  if (brace == std::string_view::npos) {
    out += line;
    return;
  }
  const auto before = line.substr(0, brace);
  const size_t lastContent = before.find_last_not_of(" \t");
  const bool endsWithComma = lastContent != std::string_view::npos && before[lastContent] == ',';
  out += before;
  out += endsWithComma ? " client-fingerprint: chrome, " : ", client-fingerprint: chrome ";
  out += line.substr(brace);
}

// What the sanitizing does to the proxies; with `everyFlowLine`, every flow
// line of an entry gets the fingerprint, as normalizeSubscriptionProxyCompatibility
// would give it afterwards (the entry's first line is the one sanitizing
// always normalizes; the pass is idempotent on it).
struct ProxyWriting {
  bool everyFlowLine = false;
};

void appendProxyEntry(std::string& out, bool& first, std::span<const std::string_view> entry, bool informational,
                      const ProxyWriting& writing) {
  if (informational) {
    // The pseudo-node goes; notes after it stay.
    for (size_t i = lastEntryContentLine(entry) + 1; i < entry.size(); ++i) appendLine(out, first, entry[i]);
    return;
  }
  for (size_t i = 0; i < entry.size(); ++i) {
    beginLine(out, first);
    if ((i == 0 || writing.everyFlowLine) && isFlowEntry(trimYamlWhitespaceAndNewlines(entry[i]))) {
      appendNormalizedFlowProxyLine(out, entry[i]);
    } else {
      out += entry[i];
    }
  }
}

// Whether the group's flow map gives it members besides its proxies list.
bool flowGroupAddsMembers(std::string_view line) {
  bool others = false;
  forEachYamlFlowMapEntry(line, line.find('{'), [&](const std::string& key, size_t begin, size_t end) {
    others = others || addsMembers(key, line.substr(begin, end - begin));
    return true;
  });
  return others;
}

void appendFlowGroupEntry(std::string& out, bool& first, std::span<const std::string_view> entry,
                          const ValidNames& valid) {
  const auto line = entry[0];
  if (const auto list = proxiesFlowList(line)) {
    const auto filtered =
        filteredFlowList(line, list->first, list->second, [&](const auto& names) { return valid.containEach(names); });
    // Other members are looked for only when the list was emptied.
    const bool emptied = filtered.emptied && !flowGroupAddsMembers(line);
    appendLine(out, first, emptied ? withEmptiedGroupMember(filtered) : filtered.line);
  } else {
    appendLine(out, first, line);
  }
  for (size_t i = 1; i < entry.size(); ++i) appendLine(out, first, entry[i]);
}

bool isDashItem(std::string_view trimmed) {
  return !trimmed.empty() && trimmed[0] == '-' && (trimmed.size() == 1 || trimmed[1] == ' ' || trimmed[1] == '\t');
}

void appendBlockGroupEntry(std::string& out, bool& first, std::span<const std::string_view> entry,
                           const ValidNames& validNames) {
  // The entry's lines as views; a rewritten line points into `rewritten`.
  std::vector<std::string_view> lines(entry.begin(), entry.end());
  std::deque<std::string> rewritten;
  std::vector<bool> dropped(entry.size(), false);
  bool others = false;
  struct Emptied {
    size_t line;
    std::optional<FilteredList> flow;  // an inline list, or the first dropped item of a block list
  };
  std::vector<Emptied> emptied;
  for (const auto& key : blockEntryKeys(entry)) {
    others = others || addsMembers(key.key, key.value);
    if (key.key != "proxies") continue;
    if (const auto list = proxiesFlowList(entry[key.line])) {
      auto filtered = filteredFlowList(entry[key.line], list->first, list->second,
                                       [&](const auto& names) { return validNames.containEach(names); });
      lines[key.line] = rewritten.emplace_back(filtered.line);
      if (filtered.emptied) emptied.push_back({key.line, std::move(filtered)});
      continue;
    }
    if (!key.value.empty()) continue;
    // A block list: items below the key, also at the key's own column.
    MemberNames members;
    std::vector<size_t> itemLines;
    for (size_t i = key.line + 1; i < entry.size(); ++i) {
      const auto trimmed = trimYamlWhitespaceAndNewlines(entry[i]);
      if (trimmed.empty() || trimmed[0] == '#') continue;
      const int width = yamlIndentWidth(entry[i]);
      const bool item = isDashItem(trimmed);
      if (width < key.column || (width == key.column && !item)) break;
      if (!item) continue;
      members.add(trimmed.substr(1), true);
      itemLines.push_back(i);
    }
    const std::vector<bool> valid = validNames.containEach(members.names);
    size_t kept = 0;
    std::optional<size_t> firstDropped;
    for (size_t k = 0; k < itemLines.size(); ++k) {
      if (!valid[k]) {
        dropped[itemLines[k]] = true;
        if (!firstDropped) firstDropped = itemLines[k];
      } else {
        ++kept;
      }
    }
    if (kept == 0 && firstDropped) emptied.push_back({*firstDropped, std::nullopt});
  }
  for (const auto& e : emptied) {
    if (others) break;
    if (e.flow) {
      lines[e.line] = rewritten.emplace_back(withEmptiedGroupMember(*e.flow));
    } else {
      lines[e.line] = rewritten.emplace_back(std::string(leadingIndentation(entry[e.line])) + "- " +
                                             yamlDoubleQuotedScalar(kEmptiedGroupMember));
      dropped[e.line] = false;
    }
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!dropped[i]) appendLine(out, first, lines[i]);
  }
}

}  // namespace

ProxyNameSet declaredProxyAndGroupNames(std::string_view text) {
  const auto scan = scanLines(text);
  ProxyNameSet names;
  scan.declared.forEach([&](std::string_view name) { names.emplace(name); });
  return names;
}

std::string filterFlowProxyList(std::string_view line, const ProxyNameSet& validChoices) {
  const auto list = proxiesFlowList(line);
  if (!list) return std::string(line);
  return filteredFlowList(line, list->first, list->second, [&](const std::vector<std::string_view>& names) {
           std::vector<bool> valid(names.size());
           for (size_t i = 0; i < names.size(); ++i) valid[i] = validChoices.count(std::string(names[i])) != 0;
           return valid;
         }).line;
}

std::string normalizeFlowProxyLine(std::string_view line) {
  std::string out;
  appendNormalizedFlowProxyLine(out, line);
  return out;
}

std::string normalizeSubscriptionProxyCompatibility(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  bool first = true;
  ConfigSection section;
  for (const auto line : splitConfigLines(text)) {
    section.advance(line);
    beginLine(out, first);
    if (section.is("proxies") && isFlowEntry(trimYamlWhitespaceAndNewlines(line))) {
      appendNormalizedFlowProxyLine(out, line);
    } else {
      out += line;
    }
  }
  return out;
}

namespace {

std::string sanitizedText(std::string_view text, const ProxyWriting& writing, const YamlKeySet* removed = nullptr,
                          size_t spare = 0) {
  const auto scan = scanLines(text, removed);
  const auto& lines = scan.lines;
  const ValidNames valid{scan.declared};

  std::string out;
  out.reserve(text.size() + text.size() / 16 + spare);
  // The one text of the subscription's size each road writes.
  adviseHugePages(out.data(), out.capacity());
  bool first = true;
  ConfigSection section;  // of the lines outside the entries, for the removal
  for (const auto& run : scan.pieces) {
    const auto entry = std::span<const std::string_view>(lines).subspan(run.begin, run.count);
    switch (run.piece) {
      case ConfigPiece::Line:
        for (const auto line : entry) {
          if (removed == nullptr) {
            appendLine(out, first, line);
            continue;
          }
          section.advance(line);
          if (removed->count(section.name()) == 0) appendLine(out, first, line);
        }
        break;
      case ConfigPiece::Proxy:
        appendProxyEntry(out, first, entry, run.informational, writing);
        break;
      case ConfigPiece::Group:
        if (isFlowEntry(trimYamlWhitespaceAndNewlines(entry[0]))) {
          appendFlowGroupEntry(out, first, entry, valid);
        } else {
          appendBlockGroupEntry(out, first, entry, valid);
        }
        break;
    }
  }
  return out;
}

}  // namespace

std::string sanitizeSubscriptionYaml(std::string_view text) { return sanitizedText(text, ProxyWriting{}); }

std::string sanitizeSubscriptionYamlWithProxyCompatibility(std::string_view text) {
  return sanitizedText(text, ProxyWriting{.everyFlowLine = true});
}

std::string sanitizedSubscriptionYaml(std::string_view text, const SanitizingOptions& options) {
  return sanitizedText(text, ProxyWriting{.everyFlowLine = options.proxyCompatibility}, options.removedSections,
                       options.spare);
}

}  // namespace omra
