/*
 * Builds a MaxMind DB file in memory. insert encodes each record once into records_ and walks a
 * binary trie in nodes_, one address bit per level. In that trie a child of 0 or more is a node
 * index, -1 means no data and -2 or less points into records_. build then writes the trie as pairs
 * of 24-bit values, a 16-byte zero separator, the records and the metadata map. Inserting a
 * network sets the child at its last bit outright and replaces any subtree there, so shorter
 * networks must be inserted before longer ones.
 */
#include "mmdb_writer.h"

#include <algorithm>
#include <stdexcept>

namespace rulegen {

namespace {

enum Type { kPointer = 1, kString = 2, kUint16 = 5, kUint32 = 6, kMap = 7, kUint64 = 9, kArray = 11 };

// A size below 29 fits in the control byte itself. Larger sizes put 29, 30 or 31 there and add one
// to three bytes holding the size less 29, 285 or 65821: 300 gives 30, then 0x00 0x0F.
void control(std::string& out, int type, size_t size) {
  unsigned char first = 0;
  std::string tail;
  if (size < 29) {
    first = static_cast<unsigned char>(size);
  } else if (size < 285) {
    first = 29;
    tail.push_back(static_cast<char>(size - 29));
  } else if (size < 65821) {
    first = 30;
    const size_t v = size - 285;
    tail.push_back(static_cast<char>(v >> 8));
    tail.push_back(static_cast<char>(v & 0xFF));
  } else {
    first = 31;
    const size_t v = size - 65821;
    tail.push_back(static_cast<char>(v >> 16));
    tail.push_back(static_cast<char>((v >> 8) & 0xFF));
    tail.push_back(static_cast<char>(v & 0xFF));
  }
  // Types up to 7 share the byte with the size, in its top three bits; kUint64 (9) becomes a
  // zero-type byte followed by 2.
  if (type <= 7) {
    out.push_back(static_cast<char>((type << 5) | first));
  } else {  // extended type: type 0 in the control byte, the type less 7 next
    out.push_back(static_cast<char>(first));
    out.push_back(static_cast<char>(type - 7));
  }
  out += tail;
}

void unsignedValue(std::string& out, int type, uint64_t v) {
  std::string bytes;
  // Big-endian with leading zero bytes dropped, so 0 is written with size 0 and no payload bytes.
  while (v) {
    bytes.insert(bytes.begin(), static_cast<char>(v & 0xFF));
    v >>= 8;
  }
  control(out, type, bytes.size());
  out += bytes;
}

void text(std::string& out, const std::string& s) {
  control(out, kString, s.size());
  out += s;
}

void encode(std::string& out, const MmdbValue& value) {
  if (const auto* n = std::get_if<uint32_t>(&value.value)) {
    unsignedValue(out, kUint32, *n);
  } else if (const auto* s = std::get_if<std::string>(&value.value)) {
    text(out, *s);
  } else {
    const auto& map = *std::get<std::shared_ptr<MmdbValue::Map>>(value.value);
    control(out, kMap, map.size());
    for (const auto& [key, item] : map) {
      text(out, key);
      encode(out, item);
    }
  }
}

}  // namespace

MmdbWriter::MmdbWriter(std::string databaseType, std::string description, uint64_t buildEpoch)
    : databaseType_(std::move(databaseType)), description_(std::move(description)), buildEpoch_(buildEpoch) {
  newNode();  // the root
}

int64_t MmdbWriter::newNode() {
  nodes_.emplace_back();
  return static_cast<int64_t>(nodes_.size() - 1);
}

void MmdbWriter::insert(const Prefix& network, const MmdbValue& record) {
  std::string encoded;
  encode(encoded, record);
  // Equal records are stored once and shared by every network that has them.
  auto found = std::find(records_.begin(), records_.end(), encoded);
  const size_t index = static_cast<size_t>(found - records_.begin());
  if (found == records_.end()) records_.push_back(std::move(encoded));
  // Shifted by two, so record 0 becomes -2 and -1 stays free to mean no data.
  const int64_t recordChild = -static_cast<int64_t>(index) - 2;

  // IPv4 networks live under ::/96.
  unsigned char address[16] = {};
  int length = network.length;
  if (network.address.size() == 4) {
    std::copy(network.address.begin(), network.address.end(), address + 12);
    length += 96;
  } else {
    std::copy(network.address.begin(), network.address.end(), address);
  }
  // With length 0 the loop would store nothing.
  if (length == 0) throw std::runtime_error("a network of length 0 is not supported");
  int64_t node = 0;
  for (int bit = 0; bit < length; ++bit) {
    const int side = (address[bit / 8] >> (7 - bit % 8)) & 1;
    // The last bit of the prefix takes the record: a /24 IPv4 network, being 120 bits long under
    // ::/96, ends at bit 119.
    if (bit == length - 1) {
      nodes_[node].child[side] = recordChild;
      break;
    }
    int64_t next = nodes_[node].child[side];
    if (next < 0) {
      // Split an empty or record child into a node that keeps the record on both sides.
      const int64_t inherited = next;
      next = newNode();
      nodes_[next].child[0] = nodes_[next].child[1] = inherited;
      nodes_[node].child[side] = next;
    }
    node = next;
  }
}

std::string MmdbWriter::build() const {
  // Data section: every record once, in insertion order.
  std::string data;
  std::vector<size_t> offsets;
  for (const auto& record : records_) {
    offsets.push_back(data.size());
    data += record;
  }
  const uint64_t nodeCount = nodes_.size();
  // Every record value, the largest data pointer included, must fit in 24 bits.
  if (nodeCount + 16 + data.size() >= (uint64_t{1} << 24)) throw std::runtime_error("database too large");
  auto recordValue = [&](int64_t child) -> uint64_t {
    if (child >= 0) return static_cast<uint64_t>(child);
    if (child == -1) return nodeCount;  // no data
    // The reader subtracts the node count and the 16-byte separator from a value to find the data
    // offset.
    return nodeCount + 16 + offsets[static_cast<size_t>(-child - 2)];
  };
  std::string out;
  out.reserve(nodeCount * 6 + 16 + data.size() + 256);
  for (const auto& node : nodes_) {
    for (int side = 0; side < 2; ++side) {
      const uint64_t v = recordValue(node.child[side]);
      out.push_back(static_cast<char>((v >> 16) & 0xFF));
      out.push_back(static_cast<char>((v >> 8) & 0xFF));
      out.push_back(static_cast<char>(v & 0xFF));
    }
  }
  out.append(16, '\0');
  out += data;
  // The metadata begins after this marker, which the format requires.
  out += std::string("\xAB\xCD\xEF", 3) + "MaxMind.com";
  std::string meta;
  // Nine keys follow, with the count given up front; ip_version is 6 because IPv4 networks live
  // under ::/96.
  control(meta, kMap, 9);
  text(meta, "binary_format_major_version");
  unsignedValue(meta, kUint16, 2);
  text(meta, "binary_format_minor_version");
  unsignedValue(meta, kUint16, 0);
  text(meta, "build_epoch");
  unsignedValue(meta, kUint64, buildEpoch_);
  text(meta, "database_type");
  text(meta, databaseType_);
  text(meta, "description");
  control(meta, kMap, 1);
  text(meta, "en");
  text(meta, description_);
  text(meta, "ip_version");
  unsignedValue(meta, kUint16, 6);
  text(meta, "languages");
  control(meta, kArray, 1);
  text(meta, "en");
  text(meta, "node_count");
  unsignedValue(meta, kUint32, nodeCount);
  text(meta, "record_size");
  unsignedValue(meta, kUint16, 24);
  out += meta;
  return out;
}

}  // namespace rulegen
