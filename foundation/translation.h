#pragma once
// The translation lookup every user-visible text passes through. The active language
// is chosen once at start-up (foundation/language_startup.h) before any window or
// worker thread exists; afterwards the lookups only read and need no lock.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/language_tools.h"

namespace kestro {

// The translation of `text` in the active language; `text` itself when the language
// has none (or no language is active). An empty translation gives an empty text.
std::string get_translate_text(std::string_view text);

// The display names of the languages known at start-up, sorted; empty when none.
std::vector<std::string> get_langnames();

// Makes `tools` the start-up language list and `activeDict` (owned by `tools`, or
// nullptr for English) the active dictionary. Called by the start-up choice; not while
// other threads translate.
void installLanguage(std::shared_ptr<const LanguageTools> tools, const TranslationDict* activeDict);

}  // namespace kestro
