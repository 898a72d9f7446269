// Step: game logs and crash reports of every game directory, read back over the
// look-back window.
#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>

#include "scan/context.hpp"
#include "core/text.hpp"
#include "platform/file_system.hpp"
#include "platform/files.hpp"
#include "scan/files/locations.hpp"
#include "scan/item_finding.hpp"
#include "scan/lowering.hpp"
#include "scan/mclogs.hpp"
#include "scan/steps.hpp"

namespace corvid::scan {

namespace {

constexpr std::string_view DETAIL_LOG = "Logi gry wskazuja, ze {} byl zaladowany ({} wpisow w ostatnich {} dniach).";
constexpr std::int64_t SECONDS_PER_DAY = 86'400;
constexpr std::size_t READ_PIECE_BYTES = 65'536;
constexpr std::string_view MOD_LIST_START = "loading ";
// Needle tags of the whole-text search.
constexpr std::uint64_t CLIENT_TEXT_TAG = 0;
constexpr std::uint64_t MOD_LIST_TAG = 1;

bool is_chat_line(std::string_view lowered) {
  if (core::contains(lowered, "[chat]")) return true;  // also covers "[system] [chat]"
  return core::contains(lowered, "<") && core::contains(lowered, "> ");
}

bool read_plain(std::FILE* file, std::string& content) {
  content.clear();
  // Room for the size the file has now (the read still stops at its real end), so that the
  // text is not copied again each time the buffer grows.
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long size = std::ftell(file);
    if (size > 0) content.reserve(std::min(static_cast<std::size_t>(size), MAX_LOG_CONTENT_BYTES) + READ_PIECE_BYTES);
    if (std::fseek(file, 0, SEEK_SET) != 0) return false;
  }
  while (content.size() < MAX_LOG_CONTENT_BYTES) {
    const std::size_t before = content.size();
    const std::size_t want = std::min(READ_PIECE_BYTES, MAX_LOG_CONTENT_BYTES - before);
    std::size_t got = 0;
    content.resize_and_overwrite(before + want, [&](char* data, std::size_t) {
      got = std::fread(data + before, 1, want, file);
      return before + got;
    });
    if (got < want) return std::ferror(file) == 0;
  }
  return true;
}

// The first gzip member, up to the content limit. zlib checks the trailer's CRC-32 and
// length when decoding reaches it.
bool read_gzip(std::FILE* file, std::string& content) {
  content.clear();
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return false;
  std::array<unsigned char, READ_PIECE_BYTES> input;
  std::array<char, READ_PIECE_BYTES> output;
  bool ok = false;
  bool input_done = false;
  while (content.size() < MAX_LOG_CONTENT_BYTES) {
    if (stream.avail_in == 0 && !input_done) {
      const std::size_t got = std::fread(input.data(), 1, input.size(), file);
      if (got < input.size()) {
        if (std::ferror(file)) break;
        input_done = true;
      }
      stream.next_in = input.data();
      stream.avail_in = static_cast<uInt>(got);
    }
    const std::size_t room = std::min(output.size(), MAX_LOG_CONTENT_BYTES - content.size());
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = static_cast<uInt>(room);
    const int status = inflate(&stream, Z_NO_FLUSH);
    content.append(output.data(), room - stream.avail_out);
    if (status == Z_STREAM_END) {
      ok = true;
      break;
    }
    if (status == Z_BUF_ERROR && stream.avail_in == 0 && input_done) break;  // cut off
    if (status != Z_OK && status != Z_BUF_ERROR) break;
    // Reaching the content limit before the trailer: what lies beyond is ignored.
    if (content.size() >= MAX_LOG_CONTENT_BYTES) ok = true;
  }
  inflateEnd(&stream);
  return ok;
}

}  // namespace

bool read_log_content(const std::filesystem::path& path, std::string& content) {
  platform::UniqueFile file = platform::open_for_reading(path);
  if (!file) return false;
  const std::string name = platform::path_to_utf8(path.filename());
  const bool gzip = core::ascii_lower(extension_of(name)) == "gz";
  return gzip ? read_gzip(file.get(), content) : read_plain(file.get(), content);
}

std::optional<std::string> read_log_content(const std::filesystem::path& path) {
  std::string content;
  if (!read_log_content(path, content)) return std::nullopt;
  return content;
}

namespace {
std::uint32_t atom_hash(const char* bytes) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes, sizeof value);
  return (value * 2654435761u) >> 16;
}
}  // namespace

LogMatcher::LogMatcher(const signatures::Signatures& signatures) : signatures_(signatures) {
  std::vector<SourcePattern> patterns{{MOD_LIST_TAG, std::string(MOD_LIST_START)}};
  bool every_text_a_needle = true;
  for (const signatures::Client& client : signatures.clients) {
    for (const std::string& text : client.strings) {
      if (text.empty()) continue;
      if (text.size() < ATOM_BYTES) {
        short_texts_ = true;
      } else {
        const std::uint32_t hash = atom_hash(text.data());
        atom_table_[hash >> 6] |= std::uint64_t{1} << (hash & 63);
      }
      // A text with a byte outside ASCII matches only lines that have one too, and those
      // are read anyway. The needle is the text lower-cased and trimmed, which matches
      // wherever the text does; it must still be long enough to be a needle.
      if (std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        some_text_beyond_ascii_ = true;
        continue;
      }
      if (core::trim_unicode_space(core::to_lower(text)).size() < MIN_PATTERN_BYTES) every_text_a_needle = false;
      patterns.push_back({CLIENT_TEXT_TAG, text});
    }
  }
  if (every_text_a_needle) {
    line_starts_ = NeedleSet(patterns, 0);
    search_whole_text_ = true;
  }
}

bool LogMatcher::may_hold_client_text(std::string_view lowered) const {
  if (short_texts_) return true;
  if (lowered.size() < ATOM_BYTES) return false;
  for (std::size_t at = 0; at + ATOM_BYTES <= lowered.size(); ++at) {
    const std::uint32_t hash = atom_hash(lowered.data() + at);
    if (atom_table_[hash >> 6] & (std::uint64_t{1} << (hash & 63))) return true;
  }
  return false;
}

std::optional<std::size_t> LogMatcher::match_line(std::string_view line, int& countdown, bool search_texts) {
  lower_into(lowered_, line);
  const std::string_view lowered = lowered_;
  if (is_chat_line(lowered)) return std::nullopt;
  if (core::contains(lowered, MOD_LIST_START) && core::contains(lowered, " mods")) countdown = MOD_LIST_LINES;

  const auto& clients = signatures_.clients;
  if (search_texts && may_hold_client_text(lowered)) {
    for (std::size_t client = 0; client < clients.size(); ++client) {
      for (const std::string& text : clients[client].strings) {
        if (!text.empty() && core::contains(lowered, text)) return client;
      }
    }
  }

  if (countdown <= 0) return std::nullopt;
  --countdown;
  std::string_view entry = lowered;
  // Leading white space of the lowered line, Unicode-wide like the trim elsewhere.
  const std::string_view trimmed_both = core::trim_unicode_space(entry);
  entry = entry.substr(static_cast<std::size_t>(trimmed_both.data() - entry.data()));
  if (entry.starts_with("- ")) {
    entry.remove_prefix(2);
  } else if (entry.starts_with("|-- ") || entry.starts_with("\\-- ")) {
    entry.remove_prefix(4);
  } else {
    return std::nullopt;
  }
  entry = core::trim_unicode_space(entry);
  // The token ends at the first white space (the text is valid UTF-8 here).
  std::size_t token_end = 0;
  while (token_end < entry.size()) {
    const unsigned char lead = static_cast<unsigned char>(entry[token_end]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (token_end + length > entry.size()) break;
    char32_t code_point = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) code_point = (code_point << 6) | (entry[token_end + i] & 0x3F);
    if (core::is_unicode_space(code_point)) break;
    token_end += length;
  }
  const std::string_view token = entry.substr(0, token_end);
  for (std::size_t client = 0; client < clients.size(); ++client) {
    for (const std::string& mod_id : clients[client].mod_ids) {
      if (token == mod_id) return client;
    }
  }
  return std::nullopt;
}

void LogMatcher::take_line(std::string_view line, int& countdown, bool search_texts, std::int64_t file_time,
                           std::string_view path_text, LogHits& hits) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  const auto client = match_line(line, countdown, search_texts);
  if (!client) return;
  LogHit& hit = hits[*client];
  hit.client = *client;
  ++hit.count;
  if (!hit.has_line || file_time > hit.time) {
    hit.has_line = true;
    hit.time = file_time;
    hit.path = std::string(path_text);
    hit.line = std::string(core::trim_unicode_space(line));
  }
}

std::size_t LogMatcher::match_every_line(std::string_view text, std::int64_t file_time, std::string_view path_text,
                                         LogHits& hits) {
  int countdown = 0;
  std::size_t lines = 0;
  while (!text.empty()) {
    const std::size_t line_end = text.find('\n');
    take_line(text.substr(0, line_end), countdown, true, file_time, path_text, hits);
    text = line_end == std::string_view::npos ? std::string_view() : text.substr(line_end + 1);
    ++lines;
  }
  return lines;
}

namespace {

std::size_t line_ends_in(std::string_view text) { return static_cast<std::size_t>(std::ranges::count(text, '\n')); }

// The positions in a text where a line worth reading may begin to show, asked for in
// increasing order: needle matches, and the characters whose lower-case form holds ASCII
// letters (U+0130 and U+212A; a test pins that set to the lower-casing table), or, when some
// client text has a byte outside ASCII, any byte outside ASCII.
class LineEvents {
 public:
  LineEvents(std::string_view text, const NeedleSet& needles, bool any_high_byte)
      : text_(text), needles_(needles), any_high_byte_(any_high_byte) {}

  // Whether [begin, end) holds a client text's match or a character that could make one;
  // a line without either cannot hold a client text. Asked for in increasing order too.
  bool may_hold_client_text(std::size_t begin, std::size_t end) {
    const std::size_t special = any_high_byte_ ? next_high_byte(begin)
                                               : std::min(dotted_capital_i_.next(text_, begin), kelvin_sign_.next(text_, begin));
    if (special < end) return true;
    for (std::size_t at = next_match(begin); at < end; at = next_match(at + 1)) {
      for (std::size_t i = index_; i < found_.size() && found_[i].position == at; ++i)
        if (needles_.needles()[found_[i].needle].tag == CLIENT_TEXT_TAG) return true;
    }
    return false;
  }

  // The first event at or after `from`, or npos.
  std::size_t next(std::size_t from) {
    const std::size_t match = next_match(from);
    if (any_high_byte_) return std::min(match, next_high_byte(from));
    return std::min({match, dotted_capital_i_.next(text_, from), kelvin_sign_.next(text_, from)});
  }

 private:
  static constexpr std::size_t CHUNK = std::size_t{1} << 20;

  // One byte sequence, found with memchr on its first byte; the last answer is kept.
  struct Sequence {
    std::string_view bytes;
    std::size_t found = 0;
    bool searched = false;
    std::size_t next(std::string_view text, std::size_t from) {
      if (searched && (found == std::string_view::npos || found >= from)) return found;
      searched = true;
      found = text.find(bytes, from);
      return found;
    }
  };

  std::size_t next_match(std::size_t from) {
    while (true) {
      while (index_ < found_.size() && found_[index_].position < from) ++index_;
      if (index_ < found_.size()) return found_[index_].position;
      const std::size_t begin = std::max(searched_to_, from);
      if (begin >= text_.size()) return std::string_view::npos;
      // The next chunk, with the needles' overlap so that a match across its end is found.
      const std::size_t length = std::min(CHUNK, text_.size() - begin);
      const std::size_t with_overlap = std::min(length + needles_.overlap(), text_.size() - begin);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(text_.data()) + begin;
      needles_.search(std::span(bytes, with_overlap), length, found_);
      for (NeedleSet::Match& match : found_) match.position += begin;
      index_ = 0;
      searched_to_ = begin + length;
    }
  }

  std::size_t next_high_byte(std::size_t from) {
    if (high_ != std::string_view::npos && high_ >= from) return high_;
    std::size_t at = std::max(from, high_searched_to_);
    const std::size_t size = text_.size();
    for (; at + 8 <= size; at += 8) {
      std::uint64_t word;
      std::memcpy(&word, text_.data() + at, 8);
      if ((word & 0x8080'8080'8080'8080ULL) != 0) break;
    }
    for (; at < size; ++at)
      if (static_cast<unsigned char>(text_[at]) >= 0x80) break;
    high_searched_to_ = at;
    high_ = at < size ? at : std::string_view::npos;
    return high_;
  }

  std::string_view text_;
  const NeedleSet& needles_;
  bool any_high_byte_;
  std::vector<NeedleSet::Match> found_;
  std::size_t index_ = 0;
  std::size_t searched_to_ = 0;
  std::size_t high_ = std::string_view::npos;
  std::size_t high_searched_to_ = 0;
  Sequence dotted_capital_i_{"\xC4\xB0"};
  Sequence kelvin_sign_{"\xE2\x84\xAA"};
};

}  // namespace

std::size_t LogMatcher::match_file(std::string_view text, std::int64_t file_time, std::string_view path_text,
                                   LogHits& hits) {
  if (!search_whole_text_ || short_texts_) return match_every_line(text, file_time, path_text, hits);
  LineEvents events(text, line_starts_, some_text_beyond_ascii_);
  int countdown = 0;
  std::size_t lines = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t line_start = pos;
    if (countdown <= 0) {
      const std::size_t event = events.next(pos);
      if (event == std::string_view::npos) {
        const std::string_view rest = text.substr(pos);
        return lines + line_ends_in(rest) + (rest.ends_with('\n') ? 0 : 1);
      }
      const std::size_t last_end = text.substr(pos, event - pos).rfind('\n');
      if (last_end != std::string_view::npos) line_start = pos + last_end + 1;
      lines += line_ends_in(text.substr(pos, line_start - pos));
    }
    const std::size_t line_end = text.find('\n', line_start);
    const std::size_t end = line_end == std::string_view::npos ? text.size() : line_end;
    take_line(text.substr(line_start, end - line_start), countdown, events.may_hold_client_text(line_start, end),
              file_time, path_text, hits);
    ++lines;
    if (line_end == std::string_view::npos) break;
    pos = line_end + 1;
  }
  return lines;
}

core::StepResult scan_minecraft_logs(const scan::ScanContext& context) {
  core::StepResult result;
  const std::int64_t cutoff = context.started - static_cast<std::int64_t>(context.lookback_days) * SECONDS_PER_DAY;
  LogMatcher matcher(context.signatures);
  std::string content;  // one buffer for every file: a large log is not allocated afresh each time
  for (const auto& game : find_game_dirs(context)) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(game / "logs", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = core::to_lower(platform::path_to_utf8(it->path().filename()));
      if (name.ends_with(".log") || name.ends_with(".log.gz")) files.push_back(it->path());
    }
    for (std::filesystem::directory_iterator it(game / "crash-reports", ec), end; !ec && it != end; it.increment(ec)) {
      if (extension_of(platform::path_to_utf8(it->path().filename())) == "txt") files.push_back(it->path());
    }

    LogHits hits;
    for (const auto& file : files) {
      const auto time = platform::modified_unix(file);
      if (!time || *time < 0 || *time < cutoff) continue;
      if (!read_log_content(file, content)) continue;
      core::add_stat(result, "logs", 1);
      if (!core::is_valid_utf8(content)) content = core::sanitize_utf8(content);
      matcher.match_file(content, *time, platform::path_to_utf8(file), hits);
    }
    for (const auto& [client_index, hit] : hits) {
      const signatures::Client& client = context.signatures.clients[client_index];
      core::Finding finding = item_finding(core::severity_lower(client.severity), core::Category::log, client.name,
                                           fmt::format(DETAIL_LOG, client.name, hit.count, context.lookback_days),
                                           hit.path, hit.time);
      result.findings.push_back(std::move(core::with_evidence(finding, hit.line)));
    }
  }
  return result;
}

}  // namespace corvid::scan
