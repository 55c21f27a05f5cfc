#include "config/rule_providers.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "config/config_entries.h"
#include "config/provider_paths.h"
#include "config/section_edit.h"
#include "config/yaml_lines.h"

namespace omra {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kFileProviders = {{
    {"private", "private.mrs"},
    {"cn", "cn.mrs"},
    {"ads", "category-ads-all.mrs"},
    {"ai-global", "category-ai-!cn.mrs"},
    {"openai", "openai.mrs"},
    {"claude", "anthropic.mrs"},
    {"gemini", "google-gemini.mrs"},
    {"grok", "xai.mrs"},
    {"perplexity", "perplexity.mrs"},
    {"cursor", "cursor.mrs"},
    {"copilot", "github-copilot.mrs"},
    {"deepseek", "deepseek.mrs"},
    {"google", "google.mrs"},
    {"apple", "apple.mrs"},
    {"microsoft", "microsoft.mrs"},
    {"github", "github.mrs"},
}};

// OpenRouter (2), Grok, xAI, Perplexity's short domain, Cursor (2), GitHub
// Copilot, DeepSeek.
constexpr std::array<std::string_view, 9> kExtraAIDomains = {
    "+.openrouter.ai", "+.openrouter.com", "+.grok.com",          "+.x.ai",        "+.pplx.ai",
    "+.cursor.com",    "+.cursor.sh",      "+.githubcopilot.com", "+.deepseek.com"};

// One block provider of the section while it is read: its lines so far
// (held back until it ends, since a path line may still have to be added),
// where its converted type line went and what it says about its path.
struct LocalizedProvider {
  std::string name;
  std::vector<std::string> lines;
  std::optional<size_t> typeLine;       // the "type: file" line written for "type: http"
  std::optional<size_t> emptyPathLine;  // a "path:" line without a value
  bool hasPath = false;
};

// Lines joined with LF, written as they come.
class LineWriter {
 public:
  explicit LineWriter(size_t capacity) { text_.reserve(capacity); }
  void add(std::string_view line) {
    if (!first_) text_ += '\n';
    first_ = false;
    text_ += line;
  }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
  bool first_ = true;
};

}  // namespace

std::string ruleProvidersBlock() {
  std::string out = "rule-providers:\n";
  for (const auto& [name, file] : kFileProviders) {
    out += "  ";
    out += name;
    out += ":\n    type: file\n    behavior: domain\n    format: mrs\n    path: ./ruleset/";
    out += file;
    out += '\n';
  }
  out += "  ai-extra:\n    type: inline\n    behavior: domain\n    payload:\n";
  for (const auto domain : kExtraAIDomains) {
    out += "      - ";
    out += yamlDoubleQuotedScalar(domain);
    out += '\n';
  }
  out += '\n';
  return out;
}

std::string localizeRuleProviders(std::string_view text) {
  LineWriter out(text.size());
  ConfigSection section;
  std::optional<int> providerIndent;
  std::optional<LocalizedProvider> provider;
  // Every line but a block provider's goes straight out; the provider's wait
  // in its own list.
  const auto add = [&](std::string_view line) {
    if (provider) {
      provider->lines.emplace_back(line);
    } else {
      out.add(line);
    }
  };
  const auto nextHeldLine = [&] { return provider ? provider->lines.size() : 0; };
  // A converted provider without a path would read the core's home directory
  // (a file provider resolves an empty path to it): it gets its own file.
  auto finishProvider = [&] {
    if (!provider) return;
    auto& lines = provider->lines;
    if (provider->typeLine && !provider->hasPath) {
      const std::string line = std::string(leadingIndentation(lines[*provider->typeLine])) +
                               "path: " + pinnedProviderPath(kRuleSetFolder, provider->name, ".mrs");
      if (provider->emptyPathLine) {
        lines[*provider->emptyPathLine] = line;
      } else {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*provider->typeLine) + 1, line);
      }
    }
    for (const auto& line : lines) out.add(line);
    provider.reset();
  };
  for (const auto line : splitConfigLines(text)) {
    // Blank lines and comments do not end the section: providers are often
    // separated by them.
    if (section.advance(line)) {
      finishProvider();
      providerIndent.reset();
    }
    if (!section.is("rule-providers") || !isIndentedLine(line)) {
      add(line);
      continue;
    }
    const auto trimmed = trimYamlWhitespaceAndNewlines(line);
    if (trimmed.empty() || trimmed[0] == '#') {
      add(line);
      continue;
    }
    const int width = yamlIndentWidth(line);
    if (!providerIndent) providerIndent = width;
    if (width <= *providerIndent) {
      finishProvider();
      // A provider written as a block mapping; one on a single line is left as it is.
      const TopLevelLine key = classifyTopLevelLine(trimmed);
      if (key.kind == TopLevelLineKind::Key && key.readable && !key.inlineValue) provider.emplace().name = key.key;
      add(line);
      continue;
    }
    if (trimmed.starts_with("url:") || trimmed.starts_with("interval:") || trimmed.starts_with("proxy:")) continue;
    if (trimmed == "type: http") {
      if (provider) provider->typeLine = nextHeldLine();
      add(std::string(leadingIndentation(line)) + "type: file");
      continue;
    }
    if (provider && trimmed.starts_with("path:")) {
      if (yamlScalarValue(trimYamlWhitespace(trimmed.substr(5))).empty()) {
        provider->emptyPathLine = nextHeldLine();
      } else {
        provider->hasPath = true;
      }
    }
    add(line);
  }
  finishProvider();
  return out.take();
}

void localizeRuleProvidersInPlace(std::string& text) {
  // localizeRuleProviders reads every line outside the section as it is, and
  // a section read on its own the same as within the text.
  editTopLevelSectionsInPlace(text, "rule-providers", localizeRuleProviders);
}

}  // namespace omra
