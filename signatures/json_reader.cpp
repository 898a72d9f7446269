#include "signatures/json_reader.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace corvid::signatures {
namespace {

constexpr int kMaxDepth = 128;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void JsonReader::skip_ws() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
    ++pos_;
  }
}

JsonError JsonReader::error(std::string_view message) const {
  // Line and column of the last byte read (1-based), as a reader reports a fault just
  // after it has seen the offending byte.
  std::size_t line = 1, column = 0;
  const std::size_t end = pos_ < text_.size() ? pos_ : text_.size();
  for (std::size_t i = 0; i < end; ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format("{} at line {} column {}", message, line, column);
}

JsonError JsonReader::error_at_next(std::string_view message) {
  if (pos_ < text_.size()) ++pos_;  // the offending byte counts as read
  return error(message);
}

JsonKind JsonReader::peek_kind() {
  skip_ws();
  if (pos_ >= text_.size()) return JsonKind::end;
  switch (text_[pos_]) {
    case '{': return JsonKind::object;
    case '[': return JsonKind::array;
    case '"': return JsonKind::string;
    case 't':
    case 'f': return JsonKind::boolean;
    case 'n': return JsonKind::null;
    default:
      if (text_[pos_] == '-' || is_digit(text_[pos_])) return JsonKind::number;
      return JsonKind::invalid;
  }
}

std::expected<void, JsonError> JsonReader::expect_literal(std::string_view word) {
  for (char expected : word) {
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a value"));
    if (text_[pos_] != expected) return std::unexpected(error_at_next("expected ident"));
    ++pos_;
  }
  return {};
}

std::expected<std::string, JsonError> JsonReader::read_string() {
  skip_ws();
  if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a value"));
  if (text_[pos_] != '"') return std::unexpected(error_at_next("expected value"));
  ++pos_;
  std::string out;
  for (;;) {
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      break;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      return std::unexpected(
          error_at_next("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c != '\\') {
      // Copy a run of plain bytes; they must be valid UTF-8.
      std::size_t run_end = pos_;
      while (run_end < text_.size() && text_[run_end] != '"' && text_[run_end] != '\\' &&
             static_cast<unsigned char>(text_[run_end]) >= 0x20)
        ++run_end;
      const std::string_view run = text_.substr(pos_, run_end - pos_);
      if (!core::is_valid_utf8(run)) {
        pos_ = run_end;
        return std::unexpected(error("invalid unicode code point"));
      }
      out.append(run);
      pos_ = run_end;
      continue;
    }
    ++pos_;
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
    const char escape = text_[pos_++];
    switch (escape) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        auto read_hex4 = [&]() -> std::expected<char32_t, JsonError> {
          char32_t value = 0;
          for (int i = 0; i < 4; ++i) {
            if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
            const int digit = hex_value(text_[pos_]);
            if (digit < 0) return std::unexpected(error_at_next("invalid escape"));
            ++pos_;
            value = value * 16 + static_cast<char32_t>(digit);
          }
          return value;
        };
        auto first = read_hex4();
        if (!first) return std::unexpected(first.error());
        char32_t code = *first;
        if (code >= 0xDC00 && code <= 0xDFFF) {
          return std::unexpected(error("lone leading surrogate in hex escape"));
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
          if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            return std::unexpected(error("unexpected end of hex escape"));
          }
          pos_ += 2;
          auto second = read_hex4();
          if (!second) return std::unexpected(second.error());
          if (*second < 0xDC00 || *second > 0xDFFF) {
            return std::unexpected(error("lone leading surrogate in hex escape"));
          }
          code = 0x10000 + ((code - 0xD800) << 10) + (*second - 0xDC00);
        }
        core::append_utf8(out, code);
        break;
      }
      default:
        return std::unexpected(error("invalid escape"));
    }
  }
  return out;
}

std::expected<JsonNumber, JsonError> JsonReader::read_number() {
  skip_ws();
  const std::size_t start = pos_;
  JsonNumber number;
  if (pos_ < text_.size() && text_[pos_] == '-') {
    number.negative = true;
    ++pos_;
  }
  if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a value"));
  if (!is_digit(text_[pos_])) return std::unexpected(error_at_next("invalid number"));
  bool overflow = false;
  if (text_[pos_] == '0') {
    ++pos_;
    if (pos_ < text_.size() && is_digit(text_[pos_]))
      return std::unexpected(error_at_next("invalid number"));
  } else {
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      const std::uint64_t digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      if (number.magnitude > (UINT64_MAX - digit) / 10) overflow = true;
      if (!overflow) number.magnitude = number.magnitude * 10 + digit;
      ++pos_;
    }
  }
  bool fraction_or_exponent = false;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    fraction_or_exponent = true;
    ++pos_;
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return std::unexpected(error_at_next("invalid number"));
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    fraction_or_exponent = true;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return std::unexpected(error_at_next("invalid number"));
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  number.text = text_.substr(start, pos_ - start);
  number.is_integer = !fraction_or_exponent && !overflow &&
                      !(number.negative && number.magnitude > (1ULL << 63));
  return number;
}

std::expected<bool, JsonError> JsonReader::read_bool() {
  skip_ws();
  if (pos_ < text_.size() && text_[pos_] == 't') {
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
  if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a value"));
  if (text_[pos_] != opening) return std::unexpected(error_at_next("expected value"));
  ++pos_;
  return {};
}

std::expected<bool, JsonError> JsonReader::next_item(bool first, char closing, std::string_view inside) {
  skip_ws();
  if (pos_ >= text_.size()) return std::unexpected(error(fmt::format("EOF while parsing {}", inside)));
  if (text_[pos_] == closing) {
    ++pos_;
    return false;
  }
  if (!first) {
    if (text_[pos_] != ',') return std::unexpected(error_at_next(fmt::format("expected `,` or `{}`", closing)));
    ++pos_;
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == closing) return std::unexpected(error_at_next("trailing comma"));
  }
  return true;
}

std::expected<void, JsonError> JsonReader::begin_object() { return open_container('{'); }

std::expected<bool, JsonError> JsonReader::next_member(bool first) {
  auto more = next_item(first, '}', "an object");
  if (!more || !*more) return more;
  skip_ws();
  if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing an object"));
  if (text_[pos_] != '"') return std::unexpected(error_at_next("key must be a string"));
  return true;
}

std::expected<std::string, JsonError> JsonReader::read_key() {
  auto key = read_string();
  if (!key) return key;
  skip_ws();
  if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing an object"));
  if (text_[pos_] != ':') return std::unexpected(error_at_next("expected `:`"));
  ++pos_;
  return key;
}

std::expected<void, JsonError> JsonReader::begin_array() { return open_container('['); }

std::expected<bool, JsonError> JsonReader::next_element(bool first) { return next_item(first, ']', "a list"); }

std::expected<void, JsonError> JsonReader::skip_value() { return skip_value(0); }

std::expected<void, JsonError> JsonReader::skip_value(int depth) {
  if (depth > kMaxDepth) return std::unexpected(error("recursion limit exceeded"));
  switch (peek_kind()) {
    case JsonKind::object: {
      if (auto ok = begin_object(); !ok) return ok;
      for (bool first = true;; first = false) {
        auto more = next_member(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        if (auto key = read_key(); !key) return std::unexpected(key.error());
        if (auto ok = skip_value(depth + 1); !ok) return ok;
      }
    }
    case JsonKind::array: {
      if (auto ok = begin_array(); !ok) return ok;
      for (bool first = true;; first = false) {
        auto more = next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        if (auto ok = skip_value(depth + 1); !ok) return ok;
      }
    }
    case JsonKind::string: {
      auto s = read_string();
      if (!s) return std::unexpected(s.error());
      return {};
    }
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
  if (pos_ < text_.size()) return std::unexpected(error_at_next("trailing characters"));
  return {};
}

std::expected<std::string, JsonError> JsonReader::describe_next() {
  const std::size_t saved = pos_;
  std::expected<std::string, JsonError> description;
  switch (peek_kind()) {
    case JsonKind::object: description = "map"; break;
    case JsonKind::array: description = "sequence"; break;
    case JsonKind::null: description = "null"; break;
    case JsonKind::string: {
      auto s = read_string();
      description = s ? std::expected<std::string, JsonError>(fmt::format("string \"{}\"", *s))
                      : std::unexpected(s.error());
      break;
    }
    case JsonKind::number: {
      auto n = read_number();
      if (!n) {
        description = std::unexpected(n.error());
      } else if (n->is_integer) {
        description = fmt::format("integer `{}`", n->text);
      } else {
        description = fmt::format("floating point `{}`", n->text);
      }
      break;
    }
    case JsonKind::boolean: {
      auto b = read_bool();
      description = b ? std::expected<std::string, JsonError>(fmt::format("boolean `{}`", *b))
                      : std::unexpected(b.error());
      break;
    }
    case JsonKind::end:
    case JsonKind::invalid: {
      auto ok = skip_value();
      description = std::unexpected(ok ? error("expected value") : ok.error());
      break;
    }
  }
  pos_ = saved;
  if (!description) {
    // Report a malformed value at the place the fault was found, not where it began.
    JsonReader probe(text_);
    probe.pos_ = saved;
    auto ok = probe.skip_value();
    if (!ok) return std::unexpected(ok.error());
  }
  return description;
}

}  // namespace corvid::signatures
