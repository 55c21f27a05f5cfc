#include "config/rule_providers.h"

#include <array>
#include <utility>

#include "config/config_entries.h"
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
  std::string out;
  out.reserve(text.size());
  ConfigSection section;
  bool first = true;
  for (const auto line : splitConfigLines(text)) {
    // Blank lines and comments do not end the section: providers are often
    // separated by them.
    section.advance(line);
    const bool inProviders = section.is("rule-providers");
    const auto trimmed = trimYamlWhitespaceAndNewlines(line);
    std::string_view kept = line;
    std::string converted;
    if (inProviders) {
      if (trimmed == "type: http") {
        converted = std::string(leadingIndentation(line)) + "type: file";
        kept = converted;
      } else if (trimmed.starts_with("url:") || trimmed.starts_with("interval:") || trimmed.starts_with("proxy:")) {
        continue;
      }
    }
    if (!first) out += '\n';
    first = false;
    out += kept;
  }
  return out;
}

}  // namespace omra
