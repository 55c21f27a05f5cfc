#pragma once
// Our own small source lists of rule data, in text files:
//   sectioned lists  "[code]" lines open a section; the lines below it are
//                    its entries; "#" starts a comment; blank lines are skipped
//   plain lists      one entry a line, same comments
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace rulegen {

using Sections = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Throws std::runtime_error naming the file and line on a malformed file.
Sections readSections(const std::filesystem::path& file);
std::vector<std::string> readEntries(const std::filesystem::path& file);

// "a.b.c.d/n" or an IPv6 prefix: the address bytes (4 or 16) and the length.
struct Prefix {
  std::vector<unsigned char> address;
  int length = 0;
};
Prefix parsePrefix(const std::string& text);

}  // namespace rulegen
