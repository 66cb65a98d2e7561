#pragma once
// ImapValue: one value of an IMAP answer — an atom (numbers, flags and section names
// such as "BODY[2]<0>" included), a string (quoted or literal, already unescaped), NIL,
// or a parenthesised list.
//
// parseImapValues reads the values of one answer whose literals were already taken out
// of the line: each "{N}" marker in `line` stands for the next entry of `literals`.
// Throws GmailError on a line that does not parse.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro {

struct ImapValue {
  enum class Kind { Atom, String, Nil, List };
  Kind kind = Kind::Nil;
  std::string text;            // atom or string
  std::vector<ImapValue> items;  // list

  bool isAtom() const { return kind == Kind::Atom; }
  bool isString() const { return kind == Kind::String; }
  bool isNil() const { return kind == Kind::Nil; }
  bool isList() const { return kind == Kind::List; }
  // Atom or string text; empty for NIL and lists.
  const std::string& str() const;
  // The atom's text compared without regard to case.
  bool is(std::string_view atom) const;
  std::optional<std::uint64_t> number() const;
  // In a list of name/value pairs (FETCH items, body parameters): the value after the
  // name (compared without regard to case), or nullptr.
  const ImapValue* valueOf(std::string_view name) const;
};

std::vector<ImapValue> parseImapValues(std::string_view line, const std::vector<std::string>& literals);

}  // namespace kestro
