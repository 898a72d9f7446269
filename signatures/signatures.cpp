#include "signatures/signatures.hpp"

#include <array>
#include <fmt/format.h>
#include <functional>
#include <span>

#include "core/fatal.hpp"

namespace corvid::signatures {

std::string_view builtin_json();  // generated from builtin.json

namespace {

using core::JsonError;
using core::JsonKind;
using core::JsonReader;

template <typename T>
using Result = std::expected<T, JsonError>;

// A record may be an object keyed by field name or an array of field values in declared
// order. The first `required` fields must be present; the rest default to empty.
struct RecordShape {
  std::string_view struct_name;  // for "expected struct X with N elements"
  std::span<const std::string_view> fields;
  std::size_t required;
};

using FieldReader = std::function<Result<void>(JsonReader&, std::size_t field)>;

Result<void> invalid_type(JsonReader& reader, std::string_view expected) {
  auto found = reader.describe_and_skip();
  if (!found) return std::unexpected(found.error());
  return std::unexpected(reader.error(fmt::format("invalid type: {}, expected {}", *found, expected)));
}

Result<void> read_record(JsonReader& reader, const RecordShape& shape, const FieldReader& read_field) {
  const JsonKind kind = reader.peek_kind();
  if (kind == JsonKind::array) {
    std::size_t count = 0;
    auto ok = reader.read_array([&]() -> Result<void> {
      if (count == shape.fields.size()) return std::unexpected(reader.error("trailing characters"));
      return read_field(reader, count++);
    });
    if (!ok) return ok;
    if (count < shape.required) {
      return std::unexpected(reader.error(fmt::format("invalid length {}, expected {} with {} elements",
                                                      count, shape.struct_name, shape.fields.size())));
    }
    return {};
  }
  if (kind != JsonKind::object) return invalid_type(reader, shape.struct_name);

  std::array<bool, 8> seen{};
  auto ok = reader.read_object([&](const std::string& key) -> Result<void> {
    std::size_t field = shape.fields.size();
    for (std::size_t i = 0; i < shape.fields.size(); ++i)
      if (shape.fields[i] == key) field = i;
    // Newer documents may carry fields this program does not know.
    if (field == shape.fields.size()) return reader.skip_value();
    if (seen[field]) return std::unexpected(reader.error(fmt::format("duplicate field `{}`", shape.fields[field])));
    seen[field] = true;
    return read_field(reader, field);
  });
  if (!ok) return ok;
  for (std::size_t i = 0; i < shape.required; ++i) {
    if (!seen[i]) return std::unexpected(reader.error(fmt::format("missing field `{}`", shape.fields[i])));
  }
  return {};
}

Result<void> read_text(JsonReader& reader, std::string& out) {
  if (reader.peek_kind() != JsonKind::string) return invalid_type(reader, "a string");
  auto text = reader.read_string();
  if (!text) return std::unexpected(text.error());
  out = std::move(*text);
  return {};
}

template <typename Item>
Result<void> read_list(JsonReader& reader, std::vector<Item>& out,
                       const std::function<Result<void>(JsonReader&, Item&)>& read_item) {
  if (reader.peek_kind() != JsonKind::array) return invalid_type(reader, "a sequence");
  out.clear();
  return reader.read_array([&]() -> Result<void> {
    Item item{};
    if (auto ok = read_item(reader, item); !ok) return ok;
    out.push_back(std::move(item));
    return {};
  });
}

Result<void> read_text_list(JsonReader& reader, std::vector<std::string>& out) {
  return read_list<std::string>(reader, out, read_text);
}

Result<void> read_severity(JsonReader& reader, core::Severity& out) {
  if (reader.peek_kind() != JsonKind::string) return invalid_type(reader, "enum Severity");
  auto text = reader.read_string();
  if (!text) return std::unexpected(text.error());
  auto severity = core::severity_from_name(*text);
  if (!severity) {
    return std::unexpected(reader.error(fmt::format(
        "unknown variant `{}`, expected one of `info`, `low`, `medium`, `high`, `critical`", *text)));
  }
  out = *severity;
  return {};
}

Result<void> read_version(JsonReader& reader, std::uint32_t& out) {
  if (reader.peek_kind() != JsonKind::number) return invalid_type(reader, "u32");
  auto number = reader.read_number();
  if (!number) return std::unexpected(number.error());
  const std::string description =
      fmt::format("{} `{}`", number->is_integer ? "integer" : "floating point", number->text);
  if (!number->is_integer) {
    return std::unexpected(reader.error(fmt::format("invalid type: {}, expected u32", description)));
  }
  if ((number->negative && number->magnitude != 0) || number->magnitude > UINT32_MAX) {
    return std::unexpected(reader.error(fmt::format("invalid value: {}, expected u32", description)));
  }
  out = static_cast<std::uint32_t>(number->magnitude);
  return {};
}

constexpr std::array<std::string_view, 7> CLIENT_FIELDS = {
    "name", "severity", "packages", "names", "strings", "mod_ids", "sha256"};
constexpr std::array<std::string_view, 5> SIGNATURES_FIELDS = {
    "version", "clients", "suspicious_words", "allow_names", "cleaners"};

Result<void> read_client(JsonReader& reader, Client& client) {
  static const RecordShape shape{"struct Client", CLIENT_FIELDS, 2};
  return read_record(reader, shape, [&client](JsonReader& r, std::size_t field) -> Result<void> {
    switch (field) {
      case 0: return read_text(r, client.name);
      case 1: return read_severity(r, client.severity);
      case 2: return read_text_list(r, client.packages);
      case 3: return read_text_list(r, client.names);
      case 4: return read_text_list(r, client.strings);
      case 5: return read_text_list(r, client.mod_ids);
      default: return read_text_list(r, client.sha256);
    }
  });
}

}  // namespace

namespace {

std::expected<Signatures, std::string> parse_with(JsonReader& reader) {
  reader.set_text_budget(SIGNATURES_MAX_TEXT_BYTES);
  Signatures db;
  static const RecordShape shape{"struct Signatures", SIGNATURES_FIELDS, 2};
  auto ok = read_record(reader, shape, [&db](JsonReader& r, std::size_t field) -> Result<void> {
    switch (field) {
      case 0: return read_version(r, db.version);
      case 1: return read_list<Client>(r, db.clients, read_client);
      case 2: return read_text_list(r, db.suspicious_words);
      case 3: return read_text_list(r, db.allow_names);
      default: return read_text_list(r, db.cleaners);
    }
  });
  if (!ok) return std::unexpected(ok.error());
  if (auto end = reader.finish(); !end) return std::unexpected(end.error());
  return db;
}

}  // namespace

std::expected<Signatures, std::string> parse_signatures(std::string_view json_text) {
  JsonReader reader(json_text);
  return parse_with(reader);
}

std::expected<Signatures, std::string> parse_signatures(core::JsonSource source) {
  JsonReader reader(std::move(source));
  return parse_with(reader);
}

std::string_view builtin_signatures_text() { return builtin_json(); }

Signatures builtin_signatures() {
  auto parsed = parse_signatures(builtin_json());
  if (!parsed) core::fatal("builtin.json niepoprawny");
  return std::move(*parsed);
}

}  // namespace corvid::signatures
