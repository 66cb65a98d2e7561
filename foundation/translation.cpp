/*
 * Holds the one active language in a function-local static. installLanguage replaces it as a
 * whole; get_translate_text and get_langnames only read it and take no lock.
 */
#include "foundation/translation.h"

#include <utility>

namespace kestro {

namespace {

struct ActiveLanguage {
  // The list is kept alive here because dict points into a dictionary that the list owns.
  std::shared_ptr<const LanguageTools> tools;
  const TranslationDict* dict = nullptr;
};

ActiveLanguage& activeLanguage() {
  static ActiveLanguage active;
  return active;
}

}  // namespace

std::string get_translate_text(std::string_view text) {
  const TranslationDict* dict = activeLanguage().dict;
  if (dict) {
    // A key found with an empty translation returns the empty text, not the original.
    if (const auto found = dict->find(std::string(text)); found != dict->end()) return found->second;
  }
  return std::string(text);
}

std::vector<std::string> get_langnames() {
  const auto& tools = activeLanguage().tools;
  return tools ? tools->GetLanguageNames() : std::vector<std::string>{};
}

void installLanguage(std::shared_ptr<const LanguageTools> tools, const TranslationDict* activeDict) {
  activeLanguage() = ActiveLanguage{std::move(tools), activeDict};
}

}  // namespace kestro
