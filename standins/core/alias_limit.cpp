#include "alias_limit.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <unordered_map>
#include <vector>

namespace standin {

namespace {

constexpr double kRangeLow = 400000;
constexpr double kRangeHigh = 4000000;
// Counts stop growing here, far past every limit, so nested aliases cannot
// overflow them.
constexpr uint64_t kCountCap = uint64_t{1} << 60;

uint64_t addCapped(uint64_t a, uint64_t b) { return std::min(kCountCap, a + std::min(kCountCap, b)); }

double allowedAliasRatio(double decoded) {
  if (decoded <= kRangeLow) return 0.99;
  if (decoded >= kRangeHigh) return 0.10;
  return 0.99 - 0.89 * ((decoded - kRangeLow) / (kRangeHigh - kRangeLow));
}

// Walks the parser's events without building the document: an anchored value
// is measured once (the values decoding it reads, its own aliases expanded),
// and each alias adds that measure to both counts. The share only grows while
// an alias is expanded, so it is looked at after each one.
class AliasCounter : public YAML::EventHandler {
 public:
  bool excessive() const { return excessive_; }

  void OnDocumentStart(const YAML::Mark&) override { decoded_ = 1; }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { leaf(anchor); }
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, const std::string&) override {
    leaf(anchor);
  }
  void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
    decoded_ = addCapped(decoded_, 1);
    const auto found = sizes_.find(anchor);
    const uint64_t size = found == sizes_.end() ? 0 : found->second;
    aliased_ = addCapped(aliased_, size);
    decoded_ = addCapped(decoded_, size);
    if (aliased_ > 100 && decoded_ > 1000 &&
        static_cast<double>(aliased_) / static_cast<double>(decoded_) >
            allowedAliasRatio(static_cast<double>(decoded_))) {
      excessive_ = true;
    }
  }
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(anchor);
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, YAML::EmitterStyle::value) override {
    open(anchor);
  }
  void OnMapEnd() override { close(); }

 private:
  void leaf(YAML::anchor_t anchor) {
    decoded_ = addCapped(decoded_, 1);
    if (anchor != YAML::NullAnchor) sizes_[anchor] = 1;
  }
  void open(YAML::anchor_t anchor) {
    open_.push_back({anchor, decoded_});
    decoded_ = addCapped(decoded_, 1);
  }
  void close() {
    if (open_.empty()) return;
    const auto [anchor, start] = open_.back();
    open_.pop_back();
    if (anchor != YAML::NullAnchor) sizes_[anchor] = decoded_ - start;
  }

  struct Open {
    YAML::anchor_t anchor;
    uint64_t start;
  };
  std::vector<Open> open_;
  std::unordered_map<YAML::anchor_t, uint64_t> sizes_;
  uint64_t decoded_ = 0;
  uint64_t aliased_ = 0;
  bool excessive_ = false;
};

}  // namespace

bool hasExcessiveAliasing(const std::string& text) {
  std::istringstream stream(text);
  YAML::Parser parser(stream);
  AliasCounter counter;
  parser.HandleNextDocument(counter);
  return counter.excessive();
}

}  // namespace standin
