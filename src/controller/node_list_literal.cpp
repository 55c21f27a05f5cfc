/*
 * Turns the controller's answer text into the page's normalized node list without building a JSON
 * tree. Renderer::render parses the body with simdjson and runs four passes in a fixed order over
 * shared state. readEntries indexes every entry and field and registers each name once in names_.
 * orderLeaves collects the real nodes. filterEntries decides removals, member lists and replaced
 * "now" values, and needs the leaves for empty selectors. chooseAlias picks the entry written
 * under the selector group's key, and needs the removals; write then emits everything in one pass
 * into one string.
 */
#include "controller/node_list_literal.h"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "controller/node_list.h"
#include "controller/node_name_classification.h"
#include "logging/web_log.h"
#include "state/constants.h"

namespace omra {

namespace {

namespace dom = simdjson::dom;

// Views of an element known to be an array or object (held in locals: the
// reader's result wrappers are temporaries).
dom::array arrayOf(dom::element value) {
  // Every caller checks the element's type first, so the empty fallback is not reached from them.
  dom::array out;
  if (value.get_array().get(out) != simdjson::SUCCESS) return {};
  return out;
}
dom::object objectOf(dom::element value) {
  dom::object out;
  if (value.get_object().get(out) != simdjson::SUCCESS) return {};
  return out;
}

// One key and its value, both pointing into the parser's document; vectors of these stand in for
// objects in the sorted order the output needs.
struct Field {
  std::string_view key;
  dom::element value;
};

// Byte order of keys, deciding on the first byte without a library call
// when it differs (it nearly always does between the keys of one item).
bool keyLess(std::string_view a, std::string_view b) {
  // The first-byte test casts to unsigned char so it agrees with the full comparison for UTF-8
  // bytes: keyLess("now", "all") decides on 'n' against 'a' at once, while "all" and "alias" go to
  // the full comparison.
  if (!a.empty() && !b.empty() && a[0] != b[0]) return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  return a < b;
}

// Appends the fields of `object` in the order of the tree road's objects:
// sorted by key (bytes), and of repeated keys only the last, as the tree's
// parser keeps it.
void appendSortedFields(dom::object object, std::vector<Field>& out) {
  // Only the range from `begin` belongs to this object; earlier entries are the caller's and are
  // left untouched.
  const size_t begin = out.size();
  bool sorted = true;
  for (dom::key_value_pair field : object) {
    // Equal neighbouring keys also clear `sorted`, so any repeated key goes through the sort and
    // the pruning below.
    if (out.size() > begin && !keyLess(out.back().key, field.key)) sorted = false;
    out.push_back({field.key, field.value});
  }
  if (sorted) return;
  // Stable, so repeats of one key stay in document order and the last of them ends up last in its
  // run.
  std::stable_sort(out.begin() + static_cast<ptrdiff_t>(begin), out.end(),
                   [](const Field& a, const Field& b) { return keyLess(a.key, b.key); });
  auto write = out.begin() + static_cast<ptrdiff_t>(begin);
  for (auto read = write; read != out.end(); ++read) {
    // Of a run of equal keys only the final one is kept: keys b, a, b become a, b(first),
    // b(second) after sorting, and the pruning keeps a and the second b.
    if (read + 1 != out.end() && (read + 1)->key == read->key) continue;
    *write++ = *read;
  }
  out.erase(write, out.end());
}

// A string inside a container, as the tree road's serializer writes it:
// '"', '\\' and control characters escaped, everything else as it is (the
// reader has already refused text that is not UTF-8).
void appendString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Where the run of bytes not yet copied begins; plain bytes are copied in runs, not one at a
  // time.
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Eight plain bytes at a time: none below 0x20, none '"' or '\\'.
    while (i + 8 <= text.size()) {
      uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      constexpr uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
      const uint64_t quote = word ^ (kOnes * '"'), slash = word ^ (kOnes * '\\');
      const uint64_t special = ((word - kOnes * 0x20) | (quote - kOnes) | (slash - kOnes)) & ~word & kHighs;
      if (special) break;
      i += 8;
    }
    // Reached when the word loop ran to the end of the text; the tail from `plain` is copied after
    // the loop.
    if (i >= text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Copies the run before the special byte, and the next run starts just after it.
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0D: out += "\\r"; break;
      case 0x09: out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

template <class Integer>
void appendInteger(std::string& out, Integer value) {
  // 24 bytes hold any 64-bit value: at most 20 digits and a sign.
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, static_cast<size_t>(end - buffer));
}

// Any value, the way the tree road writes it. `scratch` holds the sorted
// fields of the objects being written (the caller's entries stay below).
void appendValue(std::string& out, dom::element value, std::vector<Field>& scratch) {
  switch (value.type()) {
    case dom::element_type::OBJECT: {
      // Nested objects push their fields above `begin` and drop them again, so the vector works as
      // a stack; fields are read by index because those pushes can reallocate it.
      const size_t begin = scratch.size();
      appendSortedFields(objectOf(value), scratch);
      const size_t end = scratch.size();
      out += '{';
      for (size_t i = begin; i < end; ++i) {
        if (i > begin) out += ',';
        appendString(out, scratch[i].key);
        out += ':';
        appendValue(out, scratch[i].value, scratch);
      }
      out += '}';
      scratch.resize(begin);
      return;
    }
    case dom::element_type::ARRAY: {
      out += '[';
      bool first = true;
      for (dom::element entry : arrayOf(value)) {
        if (!first) out += ',';
        first = false;
        appendValue(out, entry, scratch);
      }
      out += ']';
      return;
    }
    case dom::element_type::STRING: appendString(out, value.get_string().value_unsafe()); return;
    case dom::element_type::INT64: appendInteger(out, value.get_int64().value_unsafe()); return;
    case dom::element_type::UINT64: appendInteger(out, value.get_uint64().value_unsafe()); return;
    // Doubles go through the tree's own serializer so their text matches the tree road byte for
    // byte.
    case dom::element_type::DOUBLE: out += Json(value.get_double().value_unsafe()).dump(); return;
    case dom::element_type::BOOL: out += value.get_bool().value_unsafe() ? "true" : "false"; return;
    case dom::element_type::NULL_VALUE: out += "null"; return;
  }
}

bool isString(dom::element value) { return value.type() == dom::element_type::STRING; }
std::string_view stringOf(dom::element value) { return value.get_string().value_unsafe(); }

// An empty array counts as a string list, so a selector with "all": [] has no members and is
// filled with the leaves.
bool isStringList(dom::element value) {
  if (value.type() != dom::element_type::ARRAY) return false;
  for (dom::element entry : arrayOf(value)) {
    if (!isString(entry)) return false;
  }
  return true;
}

constexpr int kNone = -1;

// What is known of one name met in the map (an entry's key, a group member).
struct NameInfo {
  std::string_view name;
  int entry = kNone;  // the entry of that name
  // -1 until first asked, then 0 or 1, so each name is classified once however many groups list
  // it.
  int8_t hidden = -1;
  int8_t leaf = -1;
  bool taken = false;  // already among the leaves
};

// One entry of the proxy map, and what the normalization made of it.
struct Entry {
  std::string_view key;
  NameInfo* self = nullptr;  // what is known of the key
  dom::element value;
  bool isObject = false;
  // The item's own fields (indices into the shared field list), and the four
  // the normalization reads.
  uint32_t fieldsBegin = 0, fieldsEnd = 0;
  // Indices into fields_ of the "name", "type", "all" and "now" fields, kNone when the item lacks
  // them.
  int name = kNone, type = kNone, all = kNone, now = kNone;
  bool allIsStringList = false;
  std::vector<NameInfo*> listed;  // "all" of a string list, each name looked up once
  bool isSelector = false;
  bool nonLeafType = false;
  // After filtering.
  bool removed = false;
  std::vector<std::string_view> members;  // "all" without hidden names (string lists only)
  bool fillWithLeaves = false;            // an empty selector given every leaf
  // Also set for a leaf-filled selector whose "now" is missing or not a leaf; holds "" when every
  // member was hidden.
  std::optional<std::string_view> replacedNow;   // "now" replaced
  // For an "all" that is not all strings, its raw length, since nothing is filtered from it.
  size_t listSize = 0;                    // size of "all" once filtered
  bool hasList = false;                   // "all" is a list

  // Only entries passing this may be chosen as the alias, apart from the GLOBAL last resort.
  bool selectorWithMembers() const { return isObject && isSelector && hasList && listSize > 0; }
};

// A name with its hash, computed once: lookups compare hashes before bytes
// (the names of one subscription share long prefixes and lengths).
struct NameKey {
  std::string_view text;
  size_t hash;
  explicit NameKey(std::string_view name) : text(name), hash(of(name)) {}
  bool operator==(const NameKey& other) const { return hash == other.hash && text == other.text; }

  // Eight bytes at a time.
  static size_t of(std::string_view text) {
    // The length seeds the hash; full eight-byte words are mixed in turn, and the last 0 to 7
    // bytes are zero-padded into one more word.
    uint64_t hash = 0x9E3779B97F4A7C15ULL ^ text.size();
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
      uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      hash = (hash ^ word) * 0xFF51AFD7ED558CCDULL;
      hash ^= hash >> 32;
    }
    uint64_t tail = 0;
    if (i < text.size()) std::memcpy(&tail, text.data() + i, text.size() - i);
    hash = (hash ^ tail) * 0xC4CEB9FE1A85EC53ULL;
    return static_cast<size_t>(hash ^ (hash >> 29));
  }
};
struct NameKeyHash {
  // Returns the stored hash, so the map never rehashes the text.
  size_t operator()(const NameKey& key) const { return key.hash; }
};

// Single use: entries_, names_ and leaves_ hold views into the parser's document inside render, so
// all output is produced before render returns.
class Renderer {
 public:
  Renderer(std::string_view rememberedGroup, WebLog& log) : rememberedGroup_(rememberedGroup), log_(log) {}

  std::optional<RenderedNodeList> render(std::string_view body) {
    dom::parser parser;
    dom::element answer;
    // A parse failure or a non-object answer returns before any line is buffered, so nothing of
    // this road is logged.
    if (parser.parse(body.data(), body.size()).get(answer) != simdjson::SUCCESS) return std::nullopt;
    if (answer.type() != dom::element_type::OBJECT) return std::nullopt;
    std::optional<dom::element> proxies;
    for (dom::key_value_pair field : objectOf(answer)) {
      if (field.key == "proxies") proxies = field.value;  // the last one, as the tree keeps it
    }
    if (!proxies || proxies->type() != dom::element_type::OBJECT) return std::nullopt;

    readEntries(objectOf(*proxies));
    orderLeaves();
    filterEntries();
    chooseAlias();
    RenderedNodeList out;
    // Sized to the body plus some room for added keys; filling selectors with leaves can still
    // make the output outgrow it.
    out.literal.reserve(body.size() + 256);
    out.summary = write(out.literal);
    // Lines go out only after writing finished, in the order the passes produced them.
    for (const auto& line : lines_) log_.log(line);
    return out;
  }

 private:
  // --- reading --------------------------------------------------------------

  void readEntries(dom::object map) {
    // Top-level entries in sorted, deduplicated key order, which is also the order they are
    // written in.
    std::vector<Field> top;
    appendSortedFields(map, top);
    entries_.reserve(top.size());
    names_.reserve(top.size() * 2);
    for (const Field& field : top) {
      Entry entry;
      entry.key = field.key;
      entry.value = field.value;
      entry.isObject = field.value.type() == dom::element_type::OBJECT;
      if (entry.isObject) readItem(entry);
      // names_ is an unordered_map, so the NameInfo references kept here stay valid while later
      // names are inserted.
      entry.self = &info(entry.key);
      entry.self->entry = static_cast<int>(entries_.size());
      entries_.push_back(std::move(entry));
    }
    // Members are looked up after every key is registered; each lookup yields the one NameInfo
    // shared with the entry of that name.
    for (Entry& entry : entries_) {
      if (!entry.allIsStringList) continue;
      const dom::array all = arrayOf(fields_[entry.all].value);
      entry.listed.reserve(all.size());
      for (dom::element member : all) entry.listed.push_back(&info(stringOf(member)));
    }
  }

  void readItem(Entry& entry) {
    entry.fieldsBegin = static_cast<uint32_t>(fields_.size());
    appendSortedFields(objectOf(entry.value), fields_);
    entry.fieldsEnd = static_cast<uint32_t>(fields_.size());
    for (uint32_t i = entry.fieldsBegin; i < entry.fieldsEnd; ++i) {
      const std::string_view key = fields_[i].key;
      if (key == "all") entry.all = static_cast<int>(i);
      else if (key == "name") entry.name = static_cast<int>(i);
      else if (key == "now") entry.now = static_cast<int>(i);
      else if (key == "type") entry.type = static_cast<int>(i);
    }
    std::string type;
    if (entry.type != kNone && isString(fields_[entry.type].value)) {
      type = lowerCasedProxyText(stringOf(fields_[entry.type].value));
    }
    // The type is lower-cased once here, so "Selector" in any case sets isSelector.
    entry.isSelector = type == "selector";
    entry.nonLeafType = isNonLeafProxyType(type);
    entry.allIsStringList = entry.all != kNone && isStringList(fields_[entry.all].value);
  }

  Entry* entryNamed(std::string_view name) {
    auto it = names_.find(NameKey(name));
    // Null for a name met only as a group member, never as a key.
    return it == names_.end() || it->second.entry == kNone ? nullptr : &entries_[it->second.entry];
  }
  NameInfo& info(std::string_view name) {
    auto [it, added] = names_.try_emplace(NameKey(name));
    if (added) it->second.name = it->first.text;
    return it->second;
  }

  static bool hidden(NameInfo& info) {
    if (info.hidden < 0) info.hidden = isHiddenProxyChoice(info.name) ? 1 : 0;
    return info.hidden == 1;
  }
  bool hidden(std::string_view name) { return hidden(info(name)); }

  bool leaf(NameInfo& info) {
    if (info.leaf < 0) {
      // A leaf is a visible, non-built-in name that is a key of the map, whose item is an object
      // of a non-group type without an "all" array; a string entry "n": "x" fails because it is
      // not an object.
      bool isLeaf = !hidden(info) && !isNonLeafProxyName(info.name) && info.entry != kNone;
      if (isLeaf) {
        const Entry& entry = entries_[info.entry];
        isLeaf = entry.isObject && !entry.nonLeafType &&
                 !(entry.all != kNone && fields_[entry.all].value.type() == dom::element_type::ARRAY);
      }
      info.leaf = isLeaf ? 1 : 0;
    }
    return info.leaf == 1;
  }

  // --- the leaves, in the order of orderedLeafProxyChoices -------------------

  void take(NameInfo& name) {
    // `taken` keeps each leaf to one appearance, at its first position.
    if (name.taken || !leaf(name)) return;
    name.taken = true;
    leaves_.push_back(name.name);
  }
  bool addsNode(NameInfo& name) { return !name.taken && leaf(name); }

  void orderLeaves() {
    // The preferred groups, then the selector group, come first in this fixed order; a group
    // absent or without a string list contributes nothing.
    std::vector<std::string_view> firstGroups(std::begin(kPreferredGroupNames), std::end(kPreferredGroupNames));
    firstGroups.push_back(selectorGroup);
    for (std::string_view group : firstGroups) {
      const Entry* entry = entryNamed(group);
      if (entry && entry->allIsStringList) {
        for (NameInfo* name : entry->listed) take(*name);
      }
    }
    // The remaining entries compete by name: a group enters if it still adds a leaf, a leaf entry
    // if it is not yet taken.
    std::vector<std::string> candidates;
    for (const Entry& entry : entries_) {
      if (entry.allIsStringList) {
        if (std::any_of(entry.listed.begin(), entry.listed.end(), [&](NameInfo* name) { return addsNode(*name); })) {
          candidates.emplace_back(entry.key);
        }
      } else if (addsNode(*entry.self)) {
        candidates.emplace_back(entry.key);
      }
    }
    if (candidates.empty()) return;
    // With group "A" listing n2, n1 and leaf entries n1, n2, n3, the sorted candidates A, n1, n2,
    // n3 yield leaves n2, n1, n3: the group's own order wins.
    for (const std::string& name : sortedInLocalizedStandardOrder(std::move(candidates))) {
      // Never null, since each candidate is the key of an entry.
      const Entry* entry = entryNamed(name);
      if (entry->allIsStringList) {
        for (NameInfo* member : entry->listed) take(*member);
      } else {
        take(*entry->self);
      }
    }
  }

  // --- filtering, and selectors given the leaves ------------------------------

  void filterEntries() {
    for (Entry& entry : entries_) {
      // An entry whose key or whose "name" is hidden is dropped from the output entirely.
      if (hidden(*entry.self)) {
        entry.removed = true;
        continue;
      }
      if (!entry.isObject) continue;
      if (entry.name != kNone && isString(fields_[entry.name].value) && hidden(stringOf(fields_[entry.name].value))) {
        entry.removed = true;
        continue;
      }
      const bool hasNow = entry.now != kNone && isString(fields_[entry.now].value);
      if (entry.all != kNone) {
        const dom::element all = fields_[entry.all].value;
        entry.hasList = all.type() == dom::element_type::ARRAY;
        if (entry.allIsStringList) {
          entry.members.reserve(entry.listed.size());
          for (NameInfo* name : entry.listed) {
            if (!hidden(*name)) entry.members.push_back(name->name);
          }
          entry.listSize = entry.members.size();
          if (hasNow && hidden(stringOf(fields_[entry.now].value))) {
            entry.replacedNow = entry.members.empty() ? std::string_view() : entry.members.front();
          }
        } else if (entry.hasList) {
          entry.listSize = arrayOf(all).size();
        }
      }
      // A selector whose list is missing or empty after filtering is offered every leaf, but only
      // when there are leaves at all.
      if (entry.isSelector && !(entry.hasList && entry.listSize > 0) && !leaves_.empty()) {
        entry.fillWithLeaves = true;
        entry.hasList = true;
        entry.listSize = leaves_.size();
        const std::string_view now = entry.replacedNow ? *entry.replacedNow
                                     : hasNow   ? stringOf(fields_[entry.now].value)
                                                : std::string_view();
        // Its "now" survives only when it names a leaf, else it becomes the first leaf: a selector
        // whose only member was the hidden "Auto" gets every leaf and leaves_[0] as "now".
        auto known = names_.find(NameKey(now));
        if (known == names_.end() || !known->second.taken) entry.replacedNow = leaves_.front();
        lines_.push_back("native.getServers.selectorFallback: " + std::string(entry.key) +
                         " count=" + std::to_string(leaves_.size()));
      }
    }
  }

  // --- the "SELECT" alias -----------------------------------------------------

  const Entry* present(std::string_view name) {
    const Entry* entry = entryNamed(name);
    return entry && !entry->removed ? entry : nullptr;
  }

  void chooseAlias() {
    // A present selector-group entry with members needs no alias; unlike the candidates below, it
    // need not be a selector.
    if (const Entry* select = present(selectorGroup); select && select->isObject && select->hasList &&
                                                      select->listSize > 0) {
      return;
    }
    auto usable = [&](std::string_view name) -> const Entry* {
      const Entry* entry = present(name);
      return entry && entry->selectorWithMembers() ? entry : nullptr;
    };
    // The remembered group is tried only when it is neither the selector group itself nor a
    // reserved OM- helper.
    const std::string remembered = trimWhitespaceAndNewlines(rememberedGroup_);
    if (!remembered.empty() && remembered != selectorGroup &&
        remembered.compare(0, kReservedGroupPrefix.size(), kReservedGroupPrefix) != 0) {
      alias_ = usable(remembered);
    }
    for (size_t i = 0; !alias_ && i < std::size(kPreferredGroupNames); ++i) alias_ = usable(kPreferredGroupNames[i]);
    if (!alias_) {
      // Last resort: the largest visible selector, GLOBAL excluded in any case, ties going to the
      // name first in localized order; lists of 5 and 5 named "B" and "A" pick "A".
      for (const Entry& entry : entries_) {
        if (entry.removed || entry.key.substr(0, kReservedGroupPrefix.size()) == kReservedGroupPrefix ||
            !entry.selectorWithMembers()) {
          continue;
        }
        if (upperCasedProxyText(entry.key) == "GLOBAL") continue;
        if (!alias_ || entry.listSize > alias_->listSize ||
            (entry.listSize == alias_->listSize && localizedStandardCompare(entry.key, alias_->key) < 0)) {
          alias_ = &entry;
        }
      }
    }
    if (alias_) {
      lines_.push_back("native.getServers.alias: " + std::string(alias_->key) + "->" + selectorGroup);
      return;
    }
    // With no selector found, GLOBAL is aliased when it has any members, even if it is not a
    // selector, and without a log line.
    if (const Entry* global = present("GLOBAL"); global && global->isObject && global->hasList &&
                                                 global->listSize > 0) {
      alias_ = global;
    }
  }

  // --- writing ----------------------------------------------------------------

  void appendNames(std::string& out, const std::vector<std::string_view>& names) {
    out += '[';
    for (size_t i = 0; i < names.size(); ++i) {
      if (i) out += ',';
      appendString(out, names[i]);
    }
    out += ']';
  }

  // The item with its replaced members, "now" and (for the alias) "name";
  // keys it did not have are put in their sorted places ("all" < "name" < "now").
  void appendItem(std::string& out, const Entry& entry, bool asAlias) {
    // Members replace "all" only for string lists and leaf-filled selectors; any other "all" is
    // written as the parser read it.
    const std::vector<std::string_view>* members =
        entry.fillWithLeaves ? &leaves_ : (entry.allIsStringList ? &entry.members : nullptr);
    struct Added {
      std::string_view key;
      int kind;  // 0 all, 1 name, 2 now
    };
    Added added[3];
    size_t addedCount = 0;
    // Keys the item lacks are queued in the order all, name, now, already their byte order, so one
    // merge pass places them.
    if (members && entry.all == kNone) added[addedCount++] = {"all", 0};
    if (asAlias && entry.name == kNone) added[addedCount++] = {"name", 1};
    if (entry.replacedNow && entry.now == kNone) added[addedCount++] = {"now", 2};
    size_t nextAdded = 0;
    bool first = true;
    auto separate = [&] {
      if (!first) out += ',';
      first = false;
    };
    auto appendAdded = [&](const Added& a) {
      separate();
      appendString(out, a.key);
      out += ':';
      if (a.kind == 0) appendNames(out, *members);
      else if (a.kind == 1) appendString(out, selectorGroup);
      else appendString(out, *entry.replacedNow);
    };
    out += '{';
    for (uint32_t i = entry.fieldsBegin; i < entry.fieldsEnd; ++i) {
      const Field& field = fields_[i];
      while (nextAdded < addedCount && added[nextAdded].key < field.key) appendAdded(added[nextAdded++]);
      separate();
      appendString(out, field.key);
      out += ':';
      const int at = static_cast<int>(i);
      if (at == entry.all && members) {
        appendNames(out, *members);
      } else if (at == entry.now && entry.replacedNow) {
        appendString(out, *entry.replacedNow);
      } else if (at == entry.name && asAlias) {
        appendString(out, selectorGroup);
      } else {
        appendValue(out, field.value, scratch_);
      }
    }
    while (nextAdded < addedCount) appendAdded(added[nextAdded++]);
    out += '}';
  }

  // Writes the map; answers its summary.
  std::string write(std::string& out) {
    size_t count = 0, selectors = 0;
    // True from the start when there is no alias, so nothing extra is written.
    bool aliasWritten = !alias_;
    auto appendEntry = [&](std::string_view key, const Entry& entry, bool asAlias) {
      out += count ? "," : "";
      ++count;
      appendString(out, key);
      out += ':';
      if (entry.isObject) {
        appendItem(out, entry, asAlias);
        if (entry.isSelector) ++selectors;
      } else {
        appendValue(out, entry.value, scratch_);
      }
    };
    const std::string_view select = selectorGroup;
    out += '{';
    for (const Entry& entry : entries_) {
      // The alias goes in at the first key not below the selector group's, keeping the output
      // sorted; an entry of exactly that key is replaced by it, removed or not.
      if (!aliasWritten && !(entry.key < select)) {
        appendEntry(select, *alias_, true);
        aliasWritten = true;
        if (entry.key == select) continue;
      }
      if (!entry.removed) appendEntry(entry.key, entry, false);
    }
    // When every key sorts below the selector group, the alias comes last.
    if (!aliasWritten) appendEntry(select, *alias_, true);
    out += '}';
    // The counts include the alias, which adds to selectors only when its item is a selector.
    return "count=" + std::to_string(count) + " selectors=" + std::to_string(selectors);
  }

  std::string_view rememberedGroup_;
  WebLog& log_;
  std::vector<Entry> entries_;
  std::vector<Field> fields_;
  std::vector<Field> scratch_;
  std::unordered_map<NameKey, NameInfo, NameKeyHash> names_;
  std::vector<std::string_view> leaves_;
  const Entry* alias_ = nullptr;
  std::vector<std::string> lines_;
};

}  // namespace

std::optional<RenderedNodeList> renderNormalizedProxies(std::string_view answerBody, std::string_view rememberedGroup,
                                                        WebLog& log) {
  // A fresh Renderer for each call, since it keeps per-answer state and views into that answer's
  // parse.
  return Renderer(rememberedGroup, log).render(answerBody);
}

}  // namespace omra
