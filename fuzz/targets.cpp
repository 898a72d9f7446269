#include "fuzz/targets.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "exchange/http_agent.hpp"
#include "exchange/upload.hpp"
#include "platform/http.hpp"
#include "platform/proc_maps.hpp"
#include "platform/registry_value.hpp"
#include "run/options.hpp"
#include "scan/eventlog.hpp"
#include "scan/files/jar.hpp"
#include "scan/files/png.hpp"
#include "scan/files/zip_archive.hpp"
#include "scan/mclogs.hpp"
#include "scan/memory_search.hpp"
#include "scan/prefetch_file.hpp"
#include "scan/process_checks.hpp"
#include "scan/recycle_bin.hpp"
#include "scan/registry_sources.hpp"
#include "scan/tamper.hpp"
#include "scan/usn_journal.hpp"
#include "scan/xpress_huffman.hpp"
#include "signatures/signatures.hpp"
#include "support/memory_search_reference.hpp"

namespace corvid::fuzz {

namespace {

constexpr std::int64_t NOW = 1'700'000'000;

std::string_view as_text(Input input) { return {reinterpret_cast<const char*>(input.data()), input.size()}; }

// The input cut into pieces at `separator` bytes.
std::vector<std::string_view> pieces(Input input, char separator) {
  std::vector<std::string_view> out;
  std::string_view rest = as_text(input);
  for (;;) {
    const std::size_t at = rest.find(separator);
    out.push_back(rest.substr(0, at));
    if (at == std::string_view::npos) return out;
    rest.remove_prefix(at + 1);
  }
}

const signatures::Signatures& builtin() {
  static const signatures::Signatures signatures = signatures::builtin_signatures();
  return signatures;
}

// A server that answers with the input: the first byte picks the status, the rest is the
// body, handed out in small pieces as a network would.
class AnsweringClient final : public platform::HttpClient {
 public:
  explicit AnsweringClient(Input input) : input_(input) {}
  std::expected<std::unique_ptr<platform::HttpResponse>, platform::HttpError> send(
      const platform::HttpRequest& request, const platform::HttpSettings&) const override {
    class Response final : public platform::HttpResponse {
     public:
      Response(Input input, std::string url) : input_(input), url_(std::move(url)) {}
      int status() const override { return input_.empty() ? 200 : (input_[0] % 2 == 0 ? 200 : 400 + input_[0] % 100); }
      const std::string& first_url() const override { return url_; }
      const std::string& final_url() const override { return url_; }
      std::expected<std::string_view, platform::HttpError> read_some() override {
        const Input body = input_.empty() ? input_ : input_.subspan(1);
        const std::size_t piece = std::min<std::size_t>(7, body.size() - offset_);
        const std::string_view out(reinterpret_cast<const char*>(body.data()) + offset_, piece);
        offset_ += piece;
        return out;
      }

     private:
      Input input_;
      std::string url_;
      std::size_t offset_ = 0;
    };
    return std::make_unique<Response>(input_, request.url);
  }

 private:
  Input input_;
};

}  // namespace

void json(Input input) {
  const std::string_view text = as_text(input);
  (void)signatures::parse_signatures(text);
  core::JsonReader reader(text);
  if (reader.skip_value()) (void)reader.finish();
  const AnsweringClient client(input);
  const auto answer = exchange::upload_report(exchange::make_agent(client), "https://ac.example", "123456", {});
  const std::string& said = answer ? *answer : answer.error();
  require(core::is_valid_utf8(said), "upload answer text is valid UTF-8");
}

void jar(Input input) {
  const auto archive = scan::ZipArchive::open_memory(std::vector<std::uint8_t>(input.begin(), input.end()));
  if (!archive) return;
  scan::JarFacts facts;
  facts.file_name = "fuzz.jar";
  scan::read_archive_facts(builtin(), *archive, facts);
  for (const auto location : {scan::JarLocation::mods_folder, scan::JarLocation::launcher_version,
                              scan::JarLocation::downloads_or_desktop, scan::JarLocation::mods_backup})
    (void)scan::judge_jar(builtin(), facts, location, std::nullopt);
}

void png(Input input) {
  const scan::PngSummary summary = scan::examine_png(input);
  if (summary.see_through_share) require(*summary.see_through_share >= 0 && *summary.see_through_share <= 1, "share");
  std::vector<std::string> blocks;
  scan::check_block_texture(blocks, "stone", input);
}

void mclog(Input input) {
  // The step reads logs from files; a file of this run's own name holds the input.
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("corvid-fuzz-" + std::to_string(std::random_device()()) + "-latest.log.gz");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
  }
  // One matcher for every input, as one serves every file of a scan (building it compiles
  // the needle search).
  static scan::LogMatcher matcher(builtin());
  scan::LogHits hits;
  if (const auto content = scan::read_log_content(path)) {
    require(content->size() <= scan::MAX_LOG_CONTENT_BYTES, "log content within its limit");
    matcher.match_file(core::sanitize_utf8(*content), NOW, "latest.log.gz", hits);
  }
  std::filesystem::remove(path);
  matcher.match_file(core::sanitize_utf8(as_text(input)), NOW, "latest.log", hits);
}

void prefetch(Input input) {
  if (auto image = scan::decode_prefetch_bytes(input, scan::xpress_huffman())) {
    require(image->size() <= scan::MAX_PREFETCH_IMAGE_BYTES, "image within its limit");
    (void)scan::parse_scca(*image);
  }
  // The decoder alone, into an output whose size the first two bytes give.
  if (input.size() < 2) return;
  std::vector<std::uint8_t> out(input[0] | (input[1] << 8));
  const auto produced = scan::xpress_huffman_decompress(input.subspan(2), out);
  if (produced) require(*produced == out.size(), "a decoded stream fills the output");
}

void recycle(Input input) {
  const auto item = scan::parse_recycle_index(input);
  if (!item) return;
  require(core::is_valid_utf8(item->path), "former path is valid UTF-8");
  (void)scan::judge_recycle_item(builtin(), *item, NOW);
}

void usn(Input input) {
  scan::UsnJudge judge(builtin(), NOW, NOW - 40 * 86'400);
  scan::for_each_usn_record(input, [&](const scan::UsnRecord& record) { judge.take(record); });
  scan::for_each_raw_journal_record(input, [&](const scan::UsnRecord& record) { judge.take(record); });
  judge.finish();
  (void)scan::densest_prefetch_window(judge.prefetch_deletions());
}

void eventxml(Input input) {
  const std::string_view xml = as_text(input);
  (void)scan::event_id(xml);
  (void)scan::event_time(xml);
  require(core::is_valid_utf8(scan::first_data(core::sanitize_utf8(xml))), "first data is valid UTF-8");
  (void)scan::clock_change(xml);
  // The tamper rules read the same rendered events (valid UTF-8, as the event log service
  // hands them over).
  const std::string valid = core::sanitize_utf8(xml);
  if (const auto change = scan::service_state_change(valid))
    require(core::is_valid_utf8(change->name) && core::is_valid_utf8(change->text), "service name is valid UTF-8");
  require(core::is_valid_utf8(scan::start_type_change_service(valid)), "7040 service name is valid UTF-8");
  for (const std::string_view channel : {"System", "Security", "Application"}) {
    if (const auto finding = scan::judge_tamper_event(channel, valid, 1'700'000'000, 1'699'990'000))
      require(core::is_valid_utf8(finding->evidence.value_or("")), "tamper evidence is valid UTF-8");
  }
  require(core::is_valid_utf8(scan::event_channel(valid)), "channel is valid UTF-8");
}

void registry(Input input) {
  if (input.empty()) return;
  const std::uint32_t type = input[0] % 12;
  const Input data = input.subspan(1);
  require(core::is_valid_utf8(platform::registry_value_text(type, data)), "value text is valid UTF-8");
  (void)platform::registry_dword(type, data);
  (void)scan::registry_filetime(data, input[0]);
  require(core::is_valid_utf8(scan::recent_doc_name(data)), "recent document name is valid UTF-8");
  for (const std::string& name : scan::item_list_names(data, ".jar"))
    require(core::is_valid_utf8(name), "shell item name is valid UTF-8");
  const std::string decoded = scan::rot13(core::sanitize_utf8(as_text(data)));
  (void)scan::userassist_path(decoded, [](std::string_view name) -> std::optional<std::string> {
    return name.size() % 2 == 0 ? std::optional<std::string>("C:\\Users\\Gracz") : std::nullopt;
  });
  (void)scan::muicache_path(as_text(data));
}

void proc(Input input) {
  const std::string_view text = as_text(input);
  const auto regions = platform::regions_from_maps(text);
  for (std::size_t i = 1; i < regions.size(); ++i) require(regions[i - 1].base <= regions[i].base, "regions sorted");
  for (const std::uint64_t address : {std::uint64_t{0}, std::uint64_t{0x7f00'0000'0000}, ~std::uint64_t{0}})
    (void)platform::region_at(regions, address);
  (void)platform::modules_from_maps(text);
  (void)scan::extract_agents(text);
  (void)scan::is_minecraft_client(core::to_lower(core::sanitize_utf8(text)));
}

void options(Input input) {
  std::vector<std::string> args;
  for (const std::string_view piece : pieces(input, '\0')) args.emplace_back(piece);
  const run::Options parsed = run::parse_options(args);
  if (parsed.pin) require(run::is_pin(*parsed.pin), "a PIN is six digits");
}

void url(Input input) {
  const auto parts = pieces(input, '\n');
  const std::string_view base = parts[0];
  (void)platform::check_url(base);
  if (parts.size() < 2) return;
  const std::string resolved = platform::resolve_redirect(base, parts[1]);
  (void)platform::check_url(resolved);
}

void text(Input input) {
  const std::string from_utf16 = core::utf8_from_utf16le(input);
  require(core::is_valid_utf8(from_utf16), "UTF-16 decodes to valid UTF-8");
  const std::string sanitized = core::sanitize_utf8(as_text(input));
  require(core::is_valid_utf8(sanitized), "sanitized text is valid UTF-8");
  if (core::is_valid_utf8(as_text(input))) require(sanitized == as_text(input), "valid UTF-8 is kept as it is");
  const std::string lowered = core::to_lower(sanitized);
  require(core::is_valid_utf8(lowered), "lower-cased text is valid UTF-8");
  require(core::utf8_from_utf16(core::utf16_from_utf8(sanitized)) == sanitized, "UTF-16 round trip");
  (void)core::utf8_prefix_chars(sanitized, input.size() / 3);
  (void)core::trim_unicode_space(sanitized);
  (void)core::utf8_length(sanitized);
}

void memsearch(Input input) {
  // The first byte gives the number of needles (1 to 4); each needle is its length byte
  // (4 to 35) and its bytes; the rest is the memory searched.
  if (input.empty()) return;
  std::size_t at = 1;
  std::vector<scan::SourcePattern> patterns;
  for (int count = input[0] % 4 + 1; count > 0 && at < input.size(); --count) {
    const std::size_t length = 4 + input[at++] % 32;
    if (input.size() - at < length) return;
    patterns.push_back({static_cast<std::uint64_t>(patterns.size()), std::string(as_text(input.subspan(at, length)))});
    at += length;
  }
  if (patterns.empty()) return;
  const Input memory = input.subspan(at);
  for (const auto kernel : {scan::SearchKernel::best, scan::SearchKernel::avx2, scan::SearchKernel::portable}) {
    const scan::NeedleSet set(patterns, patterns.size(), kernel);
    for (const std::size_t search_end : {memory.size(), memory.size() / 2}) {
      std::vector<std::pair<std::size_t, std::uint32_t>> found;
      set.search(memory, search_end, [&](const scan::NeedleSet::Match& m) { found.emplace_back(m.position, m.needle); });
      require(found == testing::plain_matches(set, memory, search_end), "kernel finds what a plain search finds");
    }
  }
}

}  // namespace corvid::fuzz
