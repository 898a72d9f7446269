#include "core/json_reader.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace corvid::core {
namespace {

constexpr int MAX_DEPTH = 128;
// Numbers in the documents read here are short; a longer one is refused rather than kept.
constexpr std::size_t MAX_NUMBER_CHARS = 512;
constexpr std::size_t MAX_KEY_BYTES = 4096;

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

JsonReader::JsonReader(std::string_view text) : chunk_(text), source_done_(true) {}

JsonReader::JsonReader(JsonSource source) : source_(std::move(source)) {}

int JsonReader::peek() {
  while (pos_ >= chunk_.size()) {
    if (source_done_ || !source_) return -1;
    auto next = source_();
    if (!next || next->empty()) {
      source_done_ = true;
      return -1;
    }
    chunk_ = *next;
    pos_ = 0;
  }
  return static_cast<unsigned char>(chunk_[pos_]);
}

void JsonReader::bump() {
  if (pos_ >= chunk_.size()) return;
  if (chunk_[pos_] == '\n') {
    ++line_;
    column_ = 0;
  } else {
    ++column_;
  }
  ++pos_;
}

void JsonReader::skip_ws() {
  for (int c = peek(); c == ' ' || c == '\t' || c == '\r' || c == '\n'; c = peek()) bump();
}

JsonError JsonReader::error(std::string_view message) const {
  // Line and column of the last byte read (1-based): a fault is reported just after the
  // offending byte was seen.
  return fmt::format("{} at line {} column {}", message, line_, column_);
}

JsonError JsonReader::error_at_next(std::string_view message) {
  if (peek() >= 0) bump();  // the offending byte counts as read
  return error(message);
}

JsonKind JsonReader::peek_kind() {
  skip_ws();
  const int c = peek();
  switch (c) {
    case -1: return JsonKind::end;
    case '{': return JsonKind::object;
    case '[': return JsonKind::array;
    case '"': return JsonKind::string;
    case 't':
    case 'f': return JsonKind::boolean;
    case 'n': return JsonKind::null;
    default: return (c == '-' || is_digit(c)) ? JsonKind::number : JsonKind::invalid;
  }
}

std::expected<void, JsonError> JsonReader::expect_literal(std::string_view word) {
  for (char expected : word) {
    const int c = peek();
    if (c < 0) return std::unexpected(error("EOF while parsing a value"));
    if (c != static_cast<unsigned char>(expected)) return std::unexpected(error_at_next("expected ident"));
    bump();
  }
  return {};
}

std::expected<std::string, JsonError> JsonReader::read_string() {
  std::string out;
  if (auto ok = read_string_into(&out); !ok) return std::unexpected(ok.error());
  return out;
}

std::expected<void, JsonError> JsonReader::read_string_into(std::string* out, bool cut_when_full) {
  skip_ws();
  if (peek() < 0) return std::unexpected(error("EOF while parsing a value"));
  if (peek() != '"') return std::unexpected(error_at_next("expected value"));
  bump();
  auto keep = [&](std::string_view bytes) -> bool {
    if (out == nullptr) return true;
    if (bytes.size() > text_budget_) return cut_when_full;
    text_budget_ -= bytes.size();
    out->append(bytes);
    return true;
  };
  Utf8Validator utf8;
  for (;;) {
    const int c = peek();
    if (c < 0) return std::unexpected(error("EOF while parsing a string"));
    if (c == '"') {
      bump();
      if (!utf8.complete()) return std::unexpected(error("invalid unicode code point"));
      return {};
    }
    if (c < 0x20) return std::unexpected(error_at_next("control character (\\u0000-\\u001F) found while parsing a string"));
    if (c != '\\') {
      bump();
      if (!utf8.feed(static_cast<unsigned char>(c))) return std::unexpected(error("invalid unicode code point"));
      const char byte = static_cast<char>(c);
      if (!keep(std::string_view(&byte, 1))) return std::unexpected(error("text too long"));
      continue;
    }
    if (!utf8.complete()) return std::unexpected(error("invalid unicode code point"));
    bump();
    const int escape = peek();
    if (escape < 0) return std::unexpected(error("EOF while parsing a string"));
    bump();
    char simple = 0;
    switch (escape) {
      case '"': simple = '"'; break;
      case '\\': simple = '\\'; break;
      case '/': simple = '/'; break;
      case 'b': simple = '\b'; break;
      case 'f': simple = '\f'; break;
      case 'n': simple = '\n'; break;
      case 'r': simple = '\r'; break;
      case 't': simple = '\t'; break;
      case 'u': break;
      default: return std::unexpected(error("invalid escape"));
    }
    if (simple != 0) {
      if (!keep(std::string_view(&simple, 1))) return std::unexpected(error("text too long"));
      continue;
    }
    auto read_hex4 = [&]() -> std::expected<char32_t, JsonError> {
      char32_t value = 0;
      for (int i = 0; i < 4; ++i) {
        const int h = peek();
        if (h < 0) return std::unexpected(error("EOF while parsing a string"));
        const int digit = hex_value(h);
        if (digit < 0) return std::unexpected(error_at_next("invalid escape"));
        bump();
        value = value * 16 + static_cast<char32_t>(digit);
      }
      return value;
    };
    auto first = read_hex4();
    if (!first) return std::unexpected(first.error());
    char32_t code = *first;
    if (code >= 0xDC00 && code <= 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (peek() != '\\') return std::unexpected(error("unexpected end of hex escape"));
      bump();
      if (peek() != 'u') return std::unexpected(error("unexpected end of hex escape"));
      bump();
      auto second = read_hex4();
      if (!second) return std::unexpected(second.error());
      if (*second < 0xDC00 || *second > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
      code = 0x10000 + ((code - 0xD800) << 10) + (*second - 0xDC00);
    }
    std::string encoded;
    append_utf8(encoded, code);
    if (!keep(encoded)) return std::unexpected(error("text too long"));
  }
}

std::expected<JsonNumber, JsonError> JsonReader::read_number() {
  skip_ws();
  JsonNumber number;
  auto take = [&]() -> bool {
    if (number.text.size() >= MAX_NUMBER_CHARS) return false;
    number.text.push_back(static_cast<char>(peek()));
    bump();
    return true;
  };
  const auto too_long = [&] { return std::unexpected(error("number out of range")); };
  if (peek() == '-') {
    number.negative = true;
    take();
  }
  if (peek() < 0) return std::unexpected(error("EOF while parsing a value"));
  if (!is_digit(peek())) return std::unexpected(error_at_next("invalid number"));
  bool overflow = false;
  if (peek() == '0') {
    take();
    if (is_digit(peek())) return std::unexpected(error_at_next("invalid number"));
  } else {
    while (is_digit(peek())) {
      const auto digit = static_cast<std::uint64_t>(peek() - '0');
      if (number.magnitude > (UINT64_MAX - digit) / 10) overflow = true;
      if (!overflow) number.magnitude = number.magnitude * 10 + digit;
      if (!take()) return too_long();
    }
  }
  bool fraction_or_exponent = false;
  if (peek() == '.') {
    fraction_or_exponent = true;
    take();
    if (peek() < 0) return std::unexpected(error("EOF while parsing a value"));
    if (!is_digit(peek())) return std::unexpected(error_at_next("invalid number"));
    while (is_digit(peek()))
      if (!take()) return too_long();
  }
  if (peek() == 'e' || peek() == 'E') {
    fraction_or_exponent = true;
    take();
    if (peek() == '+' || peek() == '-') take();
    if (peek() < 0) return std::unexpected(error("EOF while parsing a value"));
    if (!is_digit(peek())) return std::unexpected(error_at_next("invalid number"));
    while (is_digit(peek()))
      if (!take()) return too_long();
  }
  number.is_integer = !fraction_or_exponent && !overflow && !(number.negative && number.magnitude > (1ULL << 63));
  return number;
}

std::expected<bool, JsonError> JsonReader::read_bool() {
  skip_ws();
  if (peek() == 't') {
    if (auto ok = expect_literal("true"); !ok) return std::unexpected(ok.error());
    return true;
  }
  if (auto ok = expect_literal("false"); !ok) return std::unexpected(ok.error());
  return false;
}

std::expected<void, JsonError> JsonReader::read_null() {
  skip_ws();
  return expect_literal("null");
}

std::expected<void, JsonError> JsonReader::open_container(char opening) {
  skip_ws();
  if (peek() < 0) return std::unexpected(error("EOF while parsing a value"));
  if (peek() != static_cast<unsigned char>(opening)) return std::unexpected(error_at_next("expected value"));
  bump();
  return {};
}

std::expected<bool, JsonError> JsonReader::next_item(bool first, char closing, std::string_view inside) {
  skip_ws();
  if (peek() < 0) return std::unexpected(error(fmt::format("EOF while parsing {}", inside)));
  if (peek() == closing) {
    bump();
    return false;
  }
  if (!first) {
    if (peek() != ',') return std::unexpected(error_at_next(fmt::format("expected `,` or `{}`", closing)));
    bump();
    skip_ws();
    if (peek() == closing) return std::unexpected(error_at_next("trailing comma"));
  }
  return true;
}

std::expected<std::string, JsonError> JsonReader::read_key() {
  skip_ws();
  if (peek() < 0) return std::unexpected(error("EOF while parsing an object"));
  if (peek() != '"') return std::unexpected(error_at_next("key must be a string"));
  const std::size_t saved_budget = text_budget_;
  text_budget_ = MAX_KEY_BYTES;
  std::string key;
  auto ok = read_string_into(&key, true);
  text_budget_ = saved_budget;
  if (!ok) return std::unexpected(ok.error());
  skip_ws();
  if (peek() < 0) return std::unexpected(error("EOF while parsing an object"));
  if (peek() != ':') return std::unexpected(error_at_next("expected `:`"));
  bump();
  return key;
}

std::expected<void, JsonError> JsonReader::read_object(
    const std::function<std::expected<void, JsonError>(const std::string& key)>& visit) {
  if (auto ok = open_container('{'); !ok) return ok;
  for (bool first = true;; first = false) {
    auto more = next_item(first, '}', "an object");
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    auto key = read_key();
    if (!key) return std::unexpected(key.error());
    if (auto ok = visit(*key); !ok) return ok;
  }
}

std::expected<void, JsonError> JsonReader::read_array(const std::function<std::expected<void, JsonError>()>& visit) {
  if (auto ok = open_container('['); !ok) return ok;
  for (bool first = true;; first = false) {
    auto more = next_item(first, ']', "a list");
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    if (auto ok = visit(); !ok) return ok;
  }
}

std::expected<void, JsonError> JsonReader::skip_value() { return skip_value(0); }

std::expected<void, JsonError> JsonReader::skip_value(int depth) {
  if (depth > MAX_DEPTH) return std::unexpected(error("recursion limit exceeded"));
  switch (peek_kind()) {
    case JsonKind::object: return read_object([&](const std::string&) { return skip_value(depth + 1); });
    case JsonKind::array: return read_array([&] { return skip_value(depth + 1); });
    case JsonKind::string: return read_string_into(nullptr);
    case JsonKind::number: {
      auto n = read_number();
      if (!n) return std::unexpected(n.error());
      return {};
    }
    case JsonKind::boolean: {
      auto b = read_bool();
      if (!b) return std::unexpected(b.error());
      return {};
    }
    case JsonKind::null: return read_null();
    case JsonKind::end: return std::unexpected(error("EOF while parsing a value"));
    case JsonKind::invalid: break;
  }
  return std::unexpected(error_at_next("expected value"));
}

std::expected<void, JsonError> JsonReader::finish() {
  skip_ws();
  if (peek() >= 0) return std::unexpected(error_at_next("trailing characters"));
  return {};
}

std::expected<std::string, JsonError> JsonReader::describe_and_skip() {
  switch (peek_kind()) {
    case JsonKind::object:
    case JsonKind::array: {
      const bool is_map = peek_kind() == JsonKind::object;
      // Like a streaming reader, the fault is reported where the container starts.
      bump();
      return std::string(is_map ? "map" : "sequence");
    }
    case JsonKind::null: {
      if (auto ok = read_null(); !ok) return std::unexpected(ok.error());
      return std::string("null");
    }
    case JsonKind::string: {
      // Only the beginning of the text is quoted in the message.
      const std::size_t saved_budget = text_budget_;
      text_budget_ = 256;
      std::string text;
      auto ok = read_string_into(&text, true);
      text_budget_ = saved_budget;
      if (!ok) return std::unexpected(ok.error());
      return fmt::format("string \"{}\"", text);
    }
    case JsonKind::number: {
      auto n = read_number();
      if (!n) return std::unexpected(n.error());
      return fmt::format("{} `{}`", n->is_integer ? "integer" : "floating point", n->text);
    }
    case JsonKind::boolean: {
      auto b = read_bool();
      if (!b) return std::unexpected(b.error());
      return fmt::format("boolean `{}`", *b);
    }
    case JsonKind::end:
    case JsonKind::invalid: break;
  }
  auto ok = skip_value();
  return std::unexpected(ok ? error("expected value") : ok.error());
}

}  // namespace corvid::core
