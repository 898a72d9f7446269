#pragma once
// A strict, position-aware JSON reader for mapping documents straight into records.
// A DOM library forgets where a value stood and silently keeps the last of two equal
// keys; the signature mapping needs both (duplicate-field errors, and error texts that
// end with " at line {} column {}" so the staff can find the fault in a server document).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvid::signatures {

using JsonError = std::string;  // complete text, position included

enum class JsonKind { object, array, string, number, boolean, null, end, invalid };

struct JsonNumber {
  std::string_view text;
  bool is_integer = false;  // no fraction, no exponent, fits 64 bits
  bool negative = false;
  std::uint64_t magnitude = 0;
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // Kind of the next value after white space, without consuming it.
  JsonKind peek_kind();

  std::expected<std::string, JsonError> read_string();
  std::expected<JsonNumber, JsonError> read_number();
  std::expected<bool, JsonError> read_bool();
  std::expected<void, JsonError> read_null();
  // Reads and discards one value of any kind, checking its syntax.
  std::expected<void, JsonError> skip_value();

  // Container walking. begin_* consumes the opening bracket; next_* reports whether
  // another element follows (consuming the comma) and consumes the closing bracket
  // when it does not.
  std::expected<void, JsonError> begin_object();
  std::expected<bool, JsonError> next_member(bool first);  // then read_key
  std::expected<std::string, JsonError> read_key();       // key and its colon
  std::expected<void, JsonError> begin_array();
  std::expected<bool, JsonError> next_element(bool first);

  // Only white space may follow the document.
  std::expected<void, JsonError> finish();

  // "{message} at line {} column {}" for the current reading position.
  JsonError error(std::string_view message) const;
  // Description of the next value for "invalid type" messages, e.g. `integer `5``;
  // the syntax error when the value itself is malformed. Nothing is consumed.
  std::expected<std::string, JsonError> describe_next();

 private:
  void skip_ws();
  JsonError error_at_next(std::string_view message);
  std::expected<void, JsonError> skip_value(int depth);
  std::expected<void, JsonError> expect_literal(std::string_view word);
  std::expected<void, JsonError> open_container(char opening);
  // Whether another item follows; `inside` names the container for EOF errors.
  std::expected<bool, JsonError> next_item(bool first, char closing, std::string_view inside);

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace corvid::signatures
