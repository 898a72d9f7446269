// Step: game logs and crash reports of every game directory, read back over the
// look-back window.
#include <fmt/format.h>
#include <zlib.h>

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

bool is_chat_line(std::string_view lowered) {
  if (core::contains(lowered, "[chat]")) return true;  // also covers "[system] [chat]"
  return core::contains(lowered, "<") && core::contains(lowered, "> ");
}

std::optional<std::string> read_plain(std::FILE* file) {
  std::string content;
  std::array<char, READ_PIECE_BYTES> piece;
  while (content.size() < MAX_LOG_CONTENT_BYTES) {
    const std::size_t want = std::min(piece.size(), MAX_LOG_CONTENT_BYTES - content.size());
    const std::size_t got = std::fread(piece.data(), 1, want, file);
    content.append(piece.data(), got);
    if (got < want) {
      if (std::ferror(file)) return std::nullopt;
      break;
    }
  }
  return content;
}

// The first gzip member, up to the content limit. zlib checks the trailer's CRC-32 and
// length when decoding reaches it.
std::optional<std::string> read_gzip(std::FILE* file) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  std::string content;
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
  if (!ok) return std::nullopt;
  return content;
}

}  // namespace

std::optional<std::string> read_log_content(const std::filesystem::path& path) {
  platform::UniqueFile file = platform::open_for_reading(path);
  if (!file) return std::nullopt;
  const std::string name = platform::path_to_utf8(path.filename());
  const bool gzip = core::ascii_lower(extension_of(name)) == "gz";
  return gzip ? read_gzip(file.get()) : read_plain(file.get());
}

namespace {
std::uint32_t atom_hash(const char* bytes) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes, sizeof value);
  return (value * 2654435761u) >> 16;
}
}  // namespace

LogMatcher::LogMatcher(const signatures::Signatures& signatures) : signatures_(signatures) {
  for (const signatures::Client& client : signatures.clients) {
    for (const std::string& text : client.strings) {
      if (text.empty()) continue;
      if (text.size() < ATOM_BYTES) {
        short_texts_ = true;
        continue;
      }
      const std::uint32_t hash = atom_hash(text.data());
      atom_table_[hash >> 6] |= std::uint64_t{1} << (hash & 63);
    }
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

std::optional<std::size_t> LogMatcher::match_line(std::string_view line, int& countdown) {
  lower_into(lowered_, line);
  const std::string_view lowered = lowered_;
  if (is_chat_line(lowered)) return std::nullopt;
  if (core::contains(lowered, "loading ") && core::contains(lowered, " mods")) countdown = MOD_LIST_LINES;

  const auto& clients = signatures_.clients;
  if (may_hold_client_text(lowered)) {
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

std::size_t LogMatcher::match_file(std::string_view text, std::int64_t file_time, std::string_view path_text,
                                   LogHits& hits) {
  int countdown = 0;
  std::size_t lines = 0;
  while (!text.empty()) {
    const std::size_t line_end = text.find('\n');
    std::string_view line = text.substr(0, line_end);
    text = line_end == std::string_view::npos ? std::string_view() : text.substr(line_end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    ++lines;
    const auto client = match_line(line, countdown);
    if (!client) continue;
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
  return lines;
}

core::StepResult scan_minecraft_logs(const scan::ScanContext& context) {
  core::StepResult result;
  const std::int64_t cutoff = context.started - static_cast<std::int64_t>(context.lookback_days) * SECONDS_PER_DAY;
  LogMatcher matcher(context.signatures);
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
      const auto content = read_log_content(file);
      if (!content) continue;
      core::add_stat(result, "logs", 1);
      matcher.match_file(core::sanitize_utf8(*content), *time, platform::path_to_utf8(file), hits);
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
