#pragma once
// Text fields as Go's strings package cuts them: Split keeps every field,
// empty ones too (one field for text without the separator); Trim removes
// the given characters from both ends.
#include <string>
#include <vector>

namespace standin {

inline std::vector<std::string> splitFields(const std::string& text, char separator) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
    fields.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  fields.push_back(text.substr(start));
  return fields;
}

inline std::string trimmedOf(const std::string& text, const char* characters) {
  const size_t begin = text.find_first_not_of(characters);
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(characters) - begin + 1);
}

}  // namespace standin
