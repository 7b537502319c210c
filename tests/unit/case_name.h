// Readable names for the cases of parameterised tests, made from the case's own words.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace wd::testing {

/// Letters and digits kept, every other run of characters one '_' between words, and the case's
/// index last, so that two cases of the same words stay apart: {"-action=restore"}, 3 gives
/// "action_restore_3"; {"/?"}, 6 gives "case_6".
inline std::string CaseName(std::initializer_list<std::string_view> words, std::size_t index) {
  std::string name;
  bool gap = false;
  for (std::string_view word : words) {
    for (char c : word) {
      const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (!kept) {
        gap = true;
        continue;
      }
      if (gap && !name.empty()) name += '_';
      gap = false;
      name += c;
    }
    gap = true;
  }
  // Words without a letter or digit ("/?") still give a name that is not a bare number, which
  // the test discovery of CMake would not take as a name.
  name += name.empty() ? "case_" : "_";
  return name + std::to_string(index);
}

}  // namespace wd::testing
