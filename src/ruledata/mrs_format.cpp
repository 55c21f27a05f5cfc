/*
 * Checks and writes the proxy core's compressed binary rule sets. mrsProblem inflates exactly one
 * zstd frame, then walks the content with Reader, checking the header before handing the payload
 * to the domain or CIDR checker; readCount bounds every count before any item is read. The
 * encoders build the same layout in reverse: a breadth-first succinct trie over reversed, sorted
 * domains, or sorted and merged 16-byte ranges, each placed behind header() and passed through
 * compress().
 */
#include "ruledata/mrs_format.h"

#include <arpa/inet.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>

namespace omra {

namespace {

// Caps the inflated size so a small frame cannot expand without limit; the check runs after each
// 64 KiB chunk, so the output may pass the cap by up to one chunk before the error is returned.
constexpr size_t kMaxContent = size_t{64} << 20;  // far above any real rule set
using Address = std::array<uint8_t, 16>;

// Inflates `data` into `out` and returns the problem, if any. The first four bytes must be the
// zstd frame magic, and the frame's compressed size must equal the whole input, so trailing bytes
// or a second frame are refused.
std::optional<std::string> decompressOneFrame(std::string_view data, std::string& out) {
  if (data.size() < 4 || static_cast<uint8_t>(data[0]) != 0x28 || static_cast<uint8_t>(data[1]) != 0xB5 ||
      static_cast<uint8_t>(data[2]) != 0x2F || static_cast<uint8_t>(data[3]) != 0xFD) {
    return "not a zstd frame";
  }
  const size_t frame = ZSTD_findFrameCompressedSize(data.data(), data.size());
  if (ZSTD_isError(frame)) return "broken zstd frame";
  if (frame != data.size()) return "bytes after the zstd frame";
  std::unique_ptr<ZSTD_DStream, size_t (*)(ZSTD_DStream*)> stream(ZSTD_createDStream(), ZSTD_freeDStream);
  ZSTD_initDStream(stream.get());
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  std::string chunk(size_t{1} << 16, '\0');
  // `last` is the decoder's hint of input still needed and is zero once the frame is complete;
  // starting it at 1 enters the loop and keeps it running until the frame ends, even after all
  // input is consumed.
  size_t last = 1;
  while (in.pos < in.size || last != 0) {
    ZSTD_outBuffer buffer{chunk.data(), chunk.size(), 0};
    last = ZSTD_decompressStream(stream.get(), &buffer, &in);
    if (ZSTD_isError(last)) return "broken zstd frame";
    out.append(chunk.data(), buffer.pos);
    if (out.size() > kMaxContent) return "rule set too large";
    // When all input is consumed, no output was produced and the frame is unfinished, the data
    // stops inside the frame; without this check the loop would never end.
    if (in.pos == in.size && buffer.pos == 0 && last != 0) return "truncated zstd frame";
  }
  return std::nullopt;
}

// Sequential big-endian cursor; every read except take() checks the remaining length and returns
// false instead of moving past the end.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool u8(uint8_t& v) {
    if (left() < 1) return false;
    v = static_cast<uint8_t>(bytes_[at_++]);
    return true;
  }
  bool i64(int64_t& v) {
    uint64_t u = 0;
    if (!u64(u)) return false;
    v = static_cast<int64_t>(u);
    return true;
  }
  bool u64(uint64_t& v) {
    if (left() < 8) return false;
    v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<uint8_t>(bytes_[at_++]);
    return true;
  }
  bool skip(size_t n) {
    if (left() < n) return false;
    at_ += n;
    return true;
  }
  std::string_view take(size_t n) {
    std::string_view part = bytes_.substr(at_, n);
    at_ += n;
    return part;
  }
  size_t left() const { return bytes_.size() - at_; }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

// A count that must be at least 1 and whose items (of `width` bytes) must fit.
std::optional<std::string> readCount(Reader& r, size_t width, const char* what, uint64_t& count) {
  int64_t n = 0;
  if (!r.i64(n)) return std::string("truncated before the ") + what + " count";
  if (n < 1) return std::string("invalid ") + what + " count";
  // Dividing the remaining length by `width` tests that n items fit without computing n * width,
  // which could overflow. It also keeps the vectors that checkDomainPayload sizes from a count no
  // larger than the data.
  if (static_cast<uint64_t>(n) > r.left() / width) return std::string(what) + " count exceeds the data";
  count = static_cast<uint64_t>(n);
  return std::nullopt;
}

std::optional<std::string> checkDomainPayload(Reader& r) {
  uint8_t version = 0;
  if (!r.u8(version) || version != 1) return "invalid domain set version";
  uint64_t leafWords = 0, bitmapWords = 0, labelCount = 0;
  if (auto p = readCount(r, 8, "leaf", leafWords)) return p;
  std::vector<uint64_t> leaves(leafWords);
  for (auto& w : leaves) r.u64(w);
  if (auto p = readCount(r, 8, "label bitmap", bitmapWords)) return p;
  std::vector<uint64_t> bitmap(bitmapWords);
  for (auto& w : bitmap) r.u64(w);
  if (auto p = readCount(r, 1, "label", labelCount)) return p;
  r.skip(labelCount);
  // Every node ends with a 1 in the label bitmap and every label is a 0 before
  // it; the root has no label, so there is one node more than labels.
  uint64_t ones = 0;
  for (uint64_t w : bitmap) ones += static_cast<uint64_t>(std::popcount(w));
  if (ones == 0) return "empty label bitmap";
  const uint64_t top = bitmap.back();
  if (top == 0) return "label bitmap ends with an empty word";
  // Counts the bits up to and including the highest 1, where bit i is bit i % 64 of word i / 64.
  // For the single name "b.a", the one word 0b1101010 gives 7 used bits and 4 ones: 3 labels and 4
  // nodes.
  const uint64_t usedBits = (bitmapWords - 1) * 64 + (64 - static_cast<uint64_t>(std::countl_zero(top)));
  if (usedBits - ones != labelCount || ones != labelCount + 1) return "label bitmap does not match the labels";
  uint64_t lastLeaf = 0;
  bool anyLeaf = false;
  for (uint64_t i = 0; i < leafWords; ++i) {
    if (leaves[i] == 0) continue;
    anyLeaf = true;
    lastLeaf = i * 64 + (63 - static_cast<uint64_t>(std::countl_zero(leaves[i])));
  }
  // The highest set leaf bit is a node index, so it must lie below the node count `ones`, and at
  // least one node must be a leaf.
  if (!anyLeaf || lastLeaf >= ones) return "leaf bitmap does not match the nodes";
  return std::nullopt;
}

// Each range is 32 bytes, the first address then the last. string_view compares bytes as unsigned,
// so this is numeric order of big-endian addresses. No range may end before it starts, and each
// must start after the previous one ends, so the ranges are sorted and disjoint.
std::optional<std::string> checkIpCidrPayload(Reader& r) {
  uint8_t version = 0;
  if (!r.u8(version) || version != 1) return "invalid cidr set version";
  uint64_t ranges = 0;
  if (auto p = readCount(r, 32, "range", ranges)) return p;
  std::string_view previous;
  for (uint64_t i = 0; i < ranges; ++i) {
    std::string_view first = r.take(16), last = r.take(16);
    if (last < first) return "range ends before it starts";
    if (!previous.empty() && first <= previous) return "ranges not sorted";
    previous = last;
  }
  return std::nullopt;
}

void appendBigEndian(std::string& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

std::string header(MrsBehavior behavior, size_t count) {
  std::string out = "MRS";
  out.push_back(1);
  out.push_back(static_cast<char>(behavior));
  appendBigEndian(out, count);
  appendBigEndian(out, 0);  // no extra field
  return out;
}

std::string compress(const std::string& content, int level) {
  std::string out(ZSTD_compressBound(content.size()), '\0');
  const size_t n = ZSTD_compress(out.data(), out.size(), content.data(), content.size(), level);
  if (ZSTD_isError(n)) throw std::runtime_error("zstd compression failed");
  out.resize(n);
  return out;
}

void setBit(std::vector<uint64_t>& words, size_t i, bool one) {
  while ((i >> 6) >= words.size()) words.push_back(0);
  if (one) words[i >> 6] |= uint64_t{1} << (i & 63);
}

// Callers lower-case first, so only lower-case letters, digits, '-', '_' and '.' pass, and no
// label may be empty at either end or between dots.
bool validDomain(const std::string& d) {
  if (d.empty() || d.front() == '.' || d.back() == '.' || d.find("..") != std::string::npos) return false;
  return std::all_of(d.begin(), d.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
  });
}

// IPv4 becomes an IPv4-mapped address (bytes 10 and 11 are 0xFF, the four address bytes come last)
// with 32 prefix bits. IPv6 keeps its 16 bytes and 128 bits, and anything else throws.
Address parseAddress(const std::string& text, int& bits) {
  Address a{};
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    a[10] = a[11] = 0xFF;
    std::memcpy(a.data() + 12, &v4, 4);
    bits = 32;
  } else if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::memcpy(a.data(), &v6, 16);
    bits = 128;
  } else {
    throw std::invalid_argument("bad address: " + text);
  }
  return a;
}

}  // namespace

// Returns the first problem it meets. The extra field is skipped unread once it is known to fit,
// and the header's rule count is only required to be positive, not compared with the payload.
std::optional<std::string> mrsProblem(std::string_view data, MrsBehavior expected) {
  std::string content;
  if (auto problem = decompressOneFrame(data, content)) return problem;
  Reader r(content);
  if (r.left() < 4 || content.compare(0, 3, "MRS") != 0) return "invalid MRS magic";
  r.skip(3);
  uint8_t version = 0, behavior = 0;
  r.u8(version);
  if (version != 1) return "unsupported MRS version";
  if (!r.u8(behavior)) return "truncated header";
  if (behavior != static_cast<uint8_t>(expected)) return "invalid behavior";
  int64_t count = 0, extra = 0;
  if (!r.i64(count) || !r.i64(extra)) return "truncated header";
  if (count < 1) return "invalid rule count";
  if (extra < 0 || static_cast<uint64_t>(extra) > r.left()) return "invalid extra length";
  r.skip(static_cast<size_t>(extra));
  auto problem = expected == MrsBehavior::domain ? checkDomainPayload(r) : checkIpCidrPayload(r);
  if (problem) return problem;
  if (r.left() != 0) return "bytes after the payload";
  return std::nullopt;
}

// Each pattern is lower-cased, reversed and stored in a sorted set; a "+." pattern also adds its
// reverse followed by ".+", so "+.a.b" yields "b.a" and "b.a.+". Duplicates collapse in the set,
// but the header records patterns.size().
std::string encodeDomainMrs(const std::vector<std::string>& patterns, int compressionLevel) {
  if (patterns.empty()) throw std::invalid_argument("empty rule set");
  std::set<std::string> reversed;
  for (std::string pattern : patterns) {
    std::transform(pattern.begin(), pattern.end(), pattern.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool suffix = pattern.rfind("+.", 0) == 0;
    const std::string domain = suffix ? pattern.substr(2) : pattern;
    if (!validDomain(domain)) throw std::invalid_argument("bad domain pattern: " + pattern);
    const std::string back(domain.rbegin(), domain.rend());
    reversed.insert(back);
    if (suffix) reversed.insert(back + ".+");
  }
  const std::vector<std::string> keys(reversed.begin(), reversed.end());
  struct Span {
    size_t s, e, col;
  };
  std::vector<uint64_t> leaves, bitmap;
  std::string labels;
  size_t labelIndex = 0;
  std::vector<Span> queue{{0, keys.size(), 0}};
  // The queue is walked breadth-first, and its index i is the node number; each span holds keys
  // that share their first `col` characters. A key exactly `col` long ends here and sets leaf bit
  // i. Being shortest, it sorts first, so skipping it leaves only longer keys.
  for (size_t i = 0; i < queue.size(); ++i) {
    Span span = queue[i];
    if (span.col == keys[span.s].size()) {
      ++span.s;
      setBit(leaves, i, true);
    }
    // Each run of keys with the same character at `col` becomes one child: its span is queued, the
    // character becomes its label and a 0 bit is written. The closing 1 bit per node keeps one
    // node more than labels.
    for (size_t j = span.s; j < span.e;) {
      const size_t from = j;
      while (j < span.e && keys[j][span.col] == keys[from][span.col]) ++j;
      queue.push_back({from, j, span.col + 1});
      labels.push_back(keys[from][span.col]);
      setBit(bitmap, labelIndex++, false);
    }
    setBit(bitmap, labelIndex++, true);
  }
  std::string content = header(MrsBehavior::domain, patterns.size());
  content.push_back(1);
  appendBigEndian(content, leaves.size());
  for (uint64_t w : leaves) appendBigEndian(content, w);
  appendBigEndian(content, bitmap.size());
  for (uint64_t w : bitmap) appendBigEndian(content, w);
  appendBigEndian(content, labels.size());
  content += labels;
  return compress(content, compressionLevel);
}

std::string encodeIpCidrMrs(const std::vector<std::string>& prefixes, int compressionLevel) {
  if (prefixes.empty()) throw std::invalid_argument("empty rule set");
  std::vector<std::pair<Address, Address>> ranges;
  for (const auto& prefix : prefixes) {
    const size_t slash = prefix.find('/');
    int bits = 0;
    Address first = parseAddress(prefix.substr(0, slash), bits);
    int length = bits;
    if (slash != std::string::npos) {
      try {
        length = std::stoi(prefix.substr(slash + 1));
      } catch (const std::exception&) {
        throw std::invalid_argument("bad prefix: " + prefix);
      }
      if (length < 0 || length > bits) throw std::invalid_argument("bad prefix length: " + prefix);
    }
    const int hostBits = bits - length;  // counted from the end of the 16 bytes
    Address last = first;
    for (int bit = 0; bit < hostBits; ++bit) {
      const int byte = 15 - bit / 8;
      const auto mask = static_cast<uint8_t>(1u << (bit % 8));
      first[byte] &= static_cast<uint8_t>(~mask);
      last[byte] |= mask;
    }
    ranges.emplace_back(first, last);
  }
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<Address, Address>> merged;
  for (const auto& range : ranges) {
    if (!merged.empty()) {
      Address next = merged.back().second;  // the address after the last one, for adjacency
      bool carry = true;
      // Adds one with carry; a leftover carry means the previous range ended at the top address,
      // so only overlap can merge.
      for (int i = 15; i >= 0 && carry; --i) carry = ++next[i] == 0;
      if (range.first <= merged.back().second || (!carry && range.first == next)) {
        merged.back().second = std::max(merged.back().second, range.second);
        continue;
      }
    }
    merged.push_back(range);
  }
  // The header records the number of input prefixes, while the range count written next is the
  // count after merging.
  std::string content = header(MrsBehavior::ipcidr, prefixes.size());
  content.push_back(1);
  appendBigEndian(content, merged.size());
  for (const auto& [first, last] : merged) {
    content.append(reinterpret_cast<const char*>(first.data()), 16);
    content.append(reinterpret_cast<const char*>(last.data()), 16);
  }
  return compress(content, compressionLevel);
}

}  // namespace omra
