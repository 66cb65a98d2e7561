#pragma once
// Just enough JSON for the WebDriver wire: a parsed value and quoting for the requests the
// tests write by hand. parseJson throws std::runtime_error on text that is not JSON.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::testing {

struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;

  bool isNull() const { return kind == Kind::Null; }
  // The member, or a null value when this is no object or has no such member.
  const JsonValue& operator[](const std::string& name) const;
};

JsonValue parseJson(std::string_view text);

// `text` as a JSON string literal, quotes included.
std::string jsonQuote(std::string_view text);

}  // namespace kestro::testing
