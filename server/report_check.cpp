#include "server/report_check.hpp"

#include <array>
#include <fmt/format.h>
#include <limits>

#include "core/json_reader.hpp"

namespace corvid::server {
namespace {

using core::JsonKind;
using core::JsonReader;

using Check = Result<void>;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

std::string_view kind_name(JsonKind kind) {
  switch (kind) {
    case JsonKind::object: return "obiekt";
    case JsonKind::array: return "tablica";
    case JsonKind::string: return "tekst";
    case JsonKind::number: return "liczba";
    case JsonKind::boolean: return "wartosc logiczna";
    case JsonKind::null: return "null";
    default: return "brak wartosci";
  }
}

// A value that is not even JSON gets the reader's own words, with its position.
Check syntax_error(JsonReader& reader) {
  auto skipped = reader.skip_value();
  if (!skipped) return fail(fmt::format("to nie jest poprawny JSON ({})", skipped.error()));
  return fail("to nie jest poprawny JSON");
}

Check expect(JsonReader& reader, JsonKind kind, const std::string& path, std::string_view expected) {
  const JsonKind found = reader.peek_kind();
  if (found == kind) return {};
  if (found == JsonKind::invalid || found == JsonKind::end) return syntax_error(reader);
  return fail(fmt::format("pole `{}` ma zly typ: {} zamiast: {}", path, kind_name(found), expected));
}

Check read_text(JsonReader& reader, const std::string& path, std::string& out) {
  if (auto ok = expect(reader, JsonKind::string, path, "tekst"); !ok) return ok;
  auto text = reader.read_string();
  if (!text) return fail(fmt::format("to nie jest poprawny JSON ({})", text.error()));
  out = std::move(*text);
  return {};
}

Check read_bool(JsonReader& reader, const std::string& path, bool& out) {
  if (auto ok = expect(reader, JsonKind::boolean, path, "wartosc logiczna"); !ok) return ok;
  auto value = reader.read_bool();
  if (!value) return fail(fmt::format("to nie jest poprawny JSON ({})", value.error()));
  out = *value;
  return {};
}

Result<core::JsonNumber> read_integer(JsonReader& reader, const std::string& path, std::string_view expected) {
  if (auto ok = expect(reader, JsonKind::number, path, expected); !ok) return std::unexpected(ok.error());
  auto number = reader.read_number();
  if (!number) return fail(fmt::format("to nie jest poprawny JSON ({})", number.error()));
  if (!number->is_integer) return fail(fmt::format("pole `{}` ma zla wartosc {}: oczekiwano: {}", path, number->text, expected));
  return number;
}

Check read_unsigned(JsonReader& reader, const std::string& path, std::uint64_t max, std::uint64_t& out) {
  const std::string expected = fmt::format("liczba calkowita od 0 do {}", max);
  auto number = read_integer(reader, path, expected);
  if (!number) return std::unexpected(number.error());
  if ((number->negative && number->magnitude != 0) || number->magnitude > max)
    return fail(fmt::format("pole `{}` ma zla wartosc {}: oczekiwano: {}", path, number->text, expected));
  out = number->magnitude;
  return {};
}

Check read_signed(JsonReader& reader, const std::string& path, std::int64_t& out) {
  constexpr std::string_view expected = "liczba calkowita 64-bitowa";
  auto number = read_integer(reader, path, expected);
  if (!number) return std::unexpected(number.error());
  constexpr auto MAX_SIGNED = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!number->negative && number->magnitude > MAX_SIGNED)
    return fail(fmt::format("pole `{}` ma zla wartosc {}: oczekiwano: {}", path, number->text, expected));
  // is_integer already refuses negative values below the 64-bit range.
  out = number->negative ? static_cast<std::int64_t>(0 - number->magnitude) : static_cast<std::int64_t>(number->magnitude);
  return {};
}

// Walks an object whose members are listed in `names`; `read` is called with the index
// of a known member, unknown ones are skipped. The first `required` names must appear.
template <std::size_t N, typename ReadMember>
Check read_members(JsonReader& reader, const std::string& path, const std::array<std::string_view, N>& names,
                   std::size_t required, ReadMember&& read) {
  if (auto ok = expect(reader, JsonKind::object, path, "obiekt"); !ok) return ok;
  std::array<bool, N> seen{};
  std::string member_error;
  auto walked = reader.read_object([&](const std::string& key) -> Result<void> {
    std::size_t index = N;
    for (std::size_t i = 0; i < N; ++i)
      if (names[i] == key) index = i;
    if (index == N) {
      auto skipped = reader.skip_value();
      if (!skipped) member_error = fmt::format("to nie jest poprawny JSON ({})", skipped.error());
      return skipped;
    }
    const std::string member_path = path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
    if (seen[index]) {
      member_error = fmt::format("pole `{}` wystepuje dwa razy", member_path);
      return std::unexpected(member_error);
    }
    seen[index] = true;
    auto ok = read(index, member_path);
    if (!ok) member_error = ok.error();
    return ok;
  });
  if (!walked) {
    if (!member_error.empty()) return fail(member_error);
    return fail(fmt::format("to nie jest poprawny JSON ({})", walked.error()));
  }
  for (std::size_t i = 0; i < required; ++i) {
    if (!seen[i]) return fail(fmt::format("brak pola `{}`", path.empty() ? std::string(names[i]) : fmt::format("{}.{}", path, names[i])));
  }
  return {};
}

template <typename ReadItem>
Check read_items(JsonReader& reader, const std::string& path, ReadItem&& read) {
  if (auto ok = expect(reader, JsonKind::array, path, "tablica"); !ok) return ok;
  std::size_t index = 0;
  std::string item_error;
  auto walked = reader.read_array([&]() -> Result<void> {
    auto ok = read(fmt::format("{}[{}]", path, index++));
    if (!ok) item_error = ok.error();
    return ok;
  });
  if (!walked) {
    if (!item_error.empty()) return fail(item_error);
    return fail(fmt::format("to nie jest poprawny JSON ({})", walked.error()));
  }
  return {};
}

constexpr std::array<std::string_view, 9> REPORT_MEMBERS = {
    "scanner_version", "started", "duration_ms", "machine", "verdict", "score", "findings", "stats", "errors"};
constexpr std::array<std::string_view, 3> MACHINE_MEMBERS = {"os", "uptime_s", "is_admin"};
// The four members every finding has come first; the three optional ones follow.
constexpr std::array<std::string_view, 7> FINDING_MEMBERS = {"severity", "category", "title", "detail",
                                                             "path",     "time",     "evidence"};
constexpr std::size_t REQUIRED_FINDING_MEMBERS = 4;
constexpr std::size_t CATEGORY_COUNT_LIMIT = 10;

std::optional<core::Category> category_from_name(std::string_view name) {
  for (std::size_t i = 0; i < CATEGORY_COUNT_LIMIT; ++i) {
    const auto category = static_cast<core::Category>(i);
    if (core::category_name(category) == name) return category;
  }
  return std::nullopt;
}

Check read_finding(JsonReader& reader, const std::string& path, core::Finding& finding) {
  return read_members(reader, path, FINDING_MEMBERS, REQUIRED_FINDING_MEMBERS,
                      [&](std::size_t member, const std::string& member_path) -> Check {
    std::string text;
    switch (member) {
      case 0: {
        if (auto ok = read_text(reader, member_path, text); !ok) return ok;
        auto severity = core::severity_from_name(text);
        if (!severity) return fail(fmt::format("pole `{}` ma nieznana wartosc `{}`", member_path, text));
        finding.severity = *severity;
        return {};
      }
      case 1: {
        if (auto ok = read_text(reader, member_path, text); !ok) return ok;
        auto category = category_from_name(text);
        if (!category) return fail(fmt::format("pole `{}` ma nieznana wartosc `{}`", member_path, text));
        finding.category = *category;
        return {};
      }
      case 2: return read_text(reader, member_path, finding.title);
      case 3: return read_text(reader, member_path, finding.detail);
      case 4: return read_text(reader, member_path, finding.path.emplace());
      case 5: return read_signed(reader, member_path, finding.time.emplace());
      default: return read_text(reader, member_path, finding.evidence.emplace());
    }
  });
}

Check read_report_members(JsonReader& reader, core::ScanReport& report) {
  return read_members(reader, "", REPORT_MEMBERS, REPORT_MEMBERS.size(),
                      [&](std::size_t member, const std::string& path) -> Check {
    switch (member) {
      case 0: return read_text(reader, path, report.scanner_version);
      case 1: return read_signed(reader, path, report.started);
      case 2: return read_unsigned(reader, path, std::numeric_limits<std::uint64_t>::max(), report.duration_ms);
      case 3:
        return read_members(reader, path, MACHINE_MEMBERS, MACHINE_MEMBERS.size(),
                            [&](std::size_t machine_member, const std::string& machine_path) -> Check {
          if (machine_member == 0) return read_text(reader, machine_path, report.machine.os);
          if (machine_member == 1)
            return read_unsigned(reader, machine_path, std::numeric_limits<std::uint64_t>::max(), report.machine.uptime_s);
          return read_bool(reader, machine_path, report.machine.is_admin);
        });
      case 4: {
        if (auto ok = read_text(reader, path, report.verdict); !ok) return ok;
        if (report.verdict != core::verdict::clean && report.verdict != core::verdict::suspicious &&
            report.verdict != core::verdict::cheating)
          return fail(fmt::format("pole `verdict` ma nieznana wartosc `{}`", report.verdict));
        return {};
      }
      case 5: {
        std::uint64_t score = 0;
        if (auto ok = read_unsigned(reader, path, core::SCORE_CAP, score); !ok) return ok;
        report.score = static_cast<std::uint32_t>(score);
        return {};
      }
      case 6:
        return read_items(reader, path, [&](const std::string& item_path) -> Check {
          return read_finding(reader, item_path, report.findings.emplace_back());
        });
      case 7: {
        if (auto ok = expect(reader, JsonKind::object, path, "obiekt"); !ok) return ok;
        std::string stat_error;
        auto walked = reader.read_object([&](const std::string& key) -> Result<void> {
          std::uint64_t value = 0;
          auto ok = read_unsigned(reader, fmt::format("stats.{}", key), std::numeric_limits<std::uint64_t>::max(), value);
          if (!ok) {
            stat_error = ok.error();
            return ok;
          }
          if (!report.stats.emplace(key, value).second) {
            stat_error = fmt::format("pole `stats.{}` wystepuje dwa razy", key);
            return std::unexpected(stat_error);
          }
          return {};
        });
        if (!walked) return fail(stat_error.empty() ? fmt::format("to nie jest poprawny JSON ({})", walked.error()) : stat_error);
        return {};
      }
      default:
        return read_items(reader, path, [&](const std::string& item_path) -> Check {
          return read_text(reader, item_path, report.errors.emplace_back());
        });
    }
  });
}

}  // namespace

Result<core::ScanReport> read_report(std::string_view json) {
  JsonReader reader(json);
  core::ScanReport report;
  const JsonKind kind = reader.peek_kind();
  Check checked;
  if (kind == JsonKind::end) {
    checked = fail("pusta tresc");
  } else if (kind == JsonKind::invalid) {
    checked = syntax_error(reader);
  } else if (kind != JsonKind::object) {
    // Words like "to nie json" start like a literal; whether it is JSON at all comes first.
    if (auto skipped = reader.skip_value(); !skipped) {
      checked = fail(fmt::format("to nie jest poprawny JSON ({})", skipped.error()));
    } else {
      checked = fail(fmt::format("oczekiwano obiektu JSON, jest: {}", kind_name(kind)));
    }
  } else {
    checked = read_report_members(reader, report);
    if (checked) {
      if (auto finished = reader.finish(); !finished)
        checked = fail(fmt::format("dane po koncu dokumentu ({})", finished.error()));
    }
  }
  if (!checked) return std::unexpected(std::string(REPORT_ERROR_PREFIX) + checked.error());
  return report;
}

ReportSummary summarize(const core::ScanReport& report) {
  const core::Finding* strongest = nullptr;
  for (const core::Finding& finding : report.findings)
    if (strongest == nullptr || finding.severity > strongest->severity) strongest = &finding;
  return ReportSummary{report.verdict, report.score, report.findings.size(), strongest ? strongest->title : ""};
}

}  // namespace corvid::server
