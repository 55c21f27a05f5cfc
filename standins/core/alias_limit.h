#pragma once
// The core's YAML decoder refuses a document whose aliases make up too much of
// what decoding it reads ("document contains excessive aliasing"): nested
// aliases would otherwise multiply a few lines into billions of values.
#include <string>

namespace standin {

// True when decoding the first document of `text` with every alias expanded
// would read more of it through aliases than the decoder allows: more than
// 100 values through aliases among more than 1,000 in all, and a share above
// 99% (up to 400,000 values), falling evenly to 10% (from 4,000,000). The
// text must parse. Every value counts, the keys of mappings included.
bool hasExcessiveAliasing(const std::string& text);

}  // namespace standin
