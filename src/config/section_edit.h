#pragma once
// Rewrites the top-level sections of one name line by line, leaving the rest
// of the text where it is. Pure text functions.
#include <functional>
#include <string>
#include <string_view>

namespace omra {

// The text of one section (from its key line, as ConfigSection tracks it, to
// the line break before the line that ends it) to the text written in its place.
using SectionEdit = std::function<std::string(std::string_view section)>;

// Applies `edit` to every top-level section `name`. A text whose line breaks
// are not all LF is rewritten with LF ones first (a CR LF pair is one break).
void editTopLevelSectionsInPlace(std::string& text, std::string_view name, const SectionEdit& edit);

}  // namespace omra
