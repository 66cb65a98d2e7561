#pragma once
// DataPackValue: one value read from a data page — a byte text, a number, or a list.
// A record is the list of values of one data item after its item code.

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace kestro {

struct DataPackValue;
using DataPackRecord = std::vector<DataPackValue>;

struct DataPackValue {
  // Numbers with a fraction are kept as double; whole numbers as int64.
  std::variant<std::string, std::int64_t, double, DataPackRecord> value;

  DataPackValue() : value(std::string()) {}
  DataPackValue(std::string text) : value(std::move(text)) {}
  DataPackValue(const char* text) : value(std::string(text)) {}
  DataPackValue(std::int64_t number) : value(number) {}
  DataPackValue(int number) : value(static_cast<std::int64_t>(number)) {}
  DataPackValue(double number) : value(number) {}
  DataPackValue(DataPackRecord list) : value(std::move(list)) {}

  bool isText() const { return std::holds_alternative<std::string>(value); }
  bool isInteger() const { return std::holds_alternative<std::int64_t>(value); }
  bool isList() const { return std::holds_alternative<DataPackRecord>(value); }

  // Accessors throw std::bad_variant_access on the wrong kind; callers in the web
  // client turn that into GmailError.
  const std::string& text() const { return std::get<std::string>(value); }
  std::int64_t integer() const { return std::get<std::int64_t>(value); }
  const DataPackRecord& list() const { return std::get<DataPackRecord>(value); }

  bool operator==(const DataPackValue&) const = default;
};

// Item code -> records in page order.
using DataPackItems = std::map<std::string, std::vector<DataPackRecord>>;

}  // namespace kestro
