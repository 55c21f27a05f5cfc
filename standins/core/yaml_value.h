#pragma once
// What a YAML value becomes when the core decodes it into a generic value
// (gopkg.in/yaml.v3 into `any`), and how the core's option decoder (weakly
// typed) turns such a value into a string or an integer field.
#include <yaml-cpp/yaml.h>

#include <optional>
#include <string>

namespace standin {

enum class ValueKind { Null, Bool, Int, Float, String, Sequence, Map };

// Plain scalars resolve as YAML 1.2's core schema does in yaml.v3 (true/false
// in three spellings, integers with 0x/0o/0b prefixes and underscores,
// floats, null); quoted and !!str scalars are strings.
ValueKind valueKind(const YAML::Node& node);

// Go's strconv.ParseInt(text, 0, 64): an optional sign, then decimal, 0x, 0o,
// 0b or a leading-0 octal number, underscores only between digits.
std::optional<long long> goParseInt(const std::string& text);

// The problem with decoding `node` into a string field named `key`, or nothing:
// strings and numbers are accepted, booleans, lists and mappings are not.
std::optional<std::string> stringFieldProblem(const std::string& key, const YAML::Node& node);

// The integer a weakly typed int field named `key` gets from `node`, or the
// problem: integers and floats (truncated) are taken, strings are parsed with
// goParseInt, anything else is refused.
struct IntField {
  std::optional<long long> value;
  std::string problem;
};
IntField intField(const std::string& key, const YAML::Node& node);

}  // namespace standin
