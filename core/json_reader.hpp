#pragma once
// A strict, position-aware, streaming JSON reader for mapping documents straight into
// records. A DOM library forgets where a value stood and silently keeps the last of two
// equal keys; the mappings here need both (duplicate-field errors, and error texts that
// end with " at line {} column {}" so the staff can find the fault in a server answer).
// It pulls its input piece by piece, so a server answer is parsed while it arrives and
// never held whole; only the texts the caller keeps are stored, within a budget.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvid::core {

using JsonError = std::string;  // complete text, position included

enum class JsonKind { object, array, string, number, boolean, null, end, invalid };

struct JsonNumber {
  std::string text;
  bool is_integer = false;  // no fraction, no exponent, fits 64 bits
  bool negative = false;
  std::uint64_t magnitude = 0;
};

// The next piece of input; an empty view or nothing at the end of the input.
using JsonSource = std::function<std::optional<std::string_view>()>;

class JsonReader {
 public:
  explicit JsonReader(std::string_view text);
  explicit JsonReader(JsonSource source);

  // Bytes of kept texts (strings and keys returned to the caller) allowed in total.
  void set_text_budget(std::size_t bytes) { text_budget_ = bytes; }

  // Kind of the next value after white space, without consuming it.
  JsonKind peek_kind();

  std::expected<std::string, JsonError> read_string();
  std::expected<JsonNumber, JsonError> read_number();
  std::expected<bool, JsonError> read_bool();
  std::expected<void, JsonError> read_null();
  // Reads and discards one value of any kind, checking its syntax; stores nothing.
  std::expected<void, JsonError> skip_value();

  // Walks an object: `visit` is called with each key, the reader standing at the
  // member's value, which `visit` must consume. Keys are short in every document read
  // here; a longer one is cut (it can match no field) and does not count to the budget.
  std::expected<void, JsonError> read_object(
      const std::function<std::expected<void, JsonError>(const std::string& key)>& visit);
  // Walks an array: `visit` consumes one element per call.
  std::expected<void, JsonError> read_array(const std::function<std::expected<void, JsonError>()>& visit);

  // Only white space may follow the document.
  std::expected<void, JsonError> finish();

  // "{message} at line {} column {}" for the current reading position.
  JsonError error(std::string_view message) const;
  // Consumes the next value and describes it for "invalid type" messages, e.g.
  // "integer `5`", "map"; the syntax error when the value itself is malformed.
  std::expected<std::string, JsonError> describe_and_skip();

 private:
  int peek();   // next byte, or -1 at the end of the input
  void bump();  // consumes the byte peek() returned
  void skip_ws();
  JsonError error_at_next(std::string_view message);
  // Stores into `out` (nothing when null); past the budget it fails, or with
  // `cut_when_full` stops storing and reads on.
  std::expected<void, JsonError> read_string_into(std::string* out, bool cut_when_full = false);
  std::expected<void, JsonError> skip_value(int depth);
  std::expected<void, JsonError> expect_literal(std::string_view word);
  std::expected<void, JsonError> open_container(char opening);
  // Whether another item follows; `inside` names the container for EOF errors.
  std::expected<bool, JsonError> next_item(bool first, char closing, std::string_view inside);
  std::expected<std::string, JsonError> read_key();  // key and its colon

  JsonSource source_;
  std::string_view chunk_;
  std::size_t pos_ = 0;
  bool source_done_ = false;
  std::size_t line_ = 1;
  std::size_t column_ = 0;
  std::size_t text_budget_ = SIZE_MAX;
};

}  // namespace corvid::core
