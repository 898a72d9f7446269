#include "gui/model.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace corvid::gui {
namespace {

constexpr std::string_view WAITING_LABEL = "czeka";
constexpr std::string_view RUNNING = "sprawdzam";
constexpr std::string_view NO_FINDINGS = "OK";
constexpr std::string_view COUNT_TEXT = "{} {}";
constexpr std::string_view SUMMARY = "{} pkt  -  znalezisk: {}  -  {} s";
constexpr std::string_view UPLOAD_PENDING = "Wysyłanie raportu na serwer...";
constexpr std::string_view UPLOAD_SKIPPED = "Raport nie został wysłany (skan bez PIN-u).";
constexpr std::string_view UPLOAD_DONE = "Wysłano. {}";
constexpr std::string_view UPLOAD_FAILED = "Nie wysłano: {}";

constexpr std::size_t STATUS_MAX_CHARS = 64;
constexpr std::size_t STATUS_KEPT_CHARS = 61;

template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// Length of the UTF-8 sequence starting with this byte; a stray byte counts as one.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string_view severity_window_label(core::Severity severity) {
  static constexpr std::array<std::string_view, core::SEVERITY_COUNT> WINDOW_LABELS = {
      "INFO", "NISKIE", "ŚREDNIE", "WYSOKIE", "KRYTYCZNE"};
  return WINDOW_LABELS[static_cast<std::size_t>(severity)];
}

Rgb severity_colour(core::Severity severity) {
  static constexpr std::array<Rgb, core::SEVERITY_COUNT> COLOURS = {
      Rgb{170, 170, 170}, Rgb{100, 200, 255}, Rgb{255, 196, 64}, Rgb{255, 120, 60}, Rgb{255, 60, 60}};
  return COLOURS[static_cast<std::size_t>(severity)];
}

void apply_message(ScanState& state, WorkerMessage message) {
  std::visit(Overloaded{
                 [&](run::ProgressEvent& event) {
                   std::visit(Overloaded{
                                  [&](run::progress::StatusText& status) { state.log.push_back(std::move(status.text)); },
                                  [&](const run::progress::StepStarted& started) {
                                    if (started.index < state.step_states.size())
                                      state.step_states[started.index] = step::Running{};
                                  },
                                  [&](const run::progress::StepFinished& finished) {
                                    if (finished.index < state.step_states.size())
                                      state.step_states[finished.index] =
                                          step::Done{finished.seconds, finished.medium_or_higher};
                                  },
                              },
                              event);
                 },
                 [&](core::ScanReport& report) {
                   state.report = std::move(report);
                   state.screen = Screen::Results;
                 },
                 [&](UploadOutcome& outcome) {
                   state.upload_outcome = std::move(outcome);
                   state.upload_pending = false;
                 },
             },
             message);
}

std::string_view findings_word(std::uint64_t n) {
  if (n == 1) return "znalezisko";
  const std::uint64_t last = n % 10, last_two = n % 100;
  if (last >= 2 && last <= 4 && (last_two < 12 || last_two > 14)) return "znaleziska";
  return "znalezisk";
}

float progress_fraction(const StepStates& steps) {
  float done = 0;
  bool running = false;
  for (const StepState& s : steps) {
    if (std::holds_alternative<step::Done>(s)) done += 1;
    if (std::holds_alternative<step::Running>(s)) running = true;
  }
  if (running) done += 0.5f;
  return std::min(done / static_cast<float>(steps.size()), 1.0f);
}

std::string dots_text(double seconds_since_start) {
  const auto k = static_cast<std::size_t>(static_cast<std::int64_t>(std::floor(3 * seconds_since_start)) % 3) + 1;
  return std::string(k, '.');
}

ColouredText step_status(const StepState& state, std::string_view dots) {
  if (std::holds_alternative<step::Waiting>(state)) return {std::string(WAITING_LABEL), colour::dim};
  if (std::holds_alternative<step::Running>(state)) return {std::string(RUNNING) + std::string(dots), colour::amber};
  const auto& done = std::get<step::Done>(state);
  if (done.count == 0) return {std::string(NO_FINDINGS), colour::green};
  return {fmt::format(COUNT_TEXT, done.count, findings_word(done.count)), colour::alert};
}

std::string shorten_status(std::string_view text) {
  std::size_t chars = 0, cut = 0;
  for (std::size_t i = 0; i < text.size(); i += std::min(sequence_length(static_cast<unsigned char>(text[i])), text.size() - i)) {
    if (chars == STATUS_KEPT_CHARS) cut = i;
    ++chars;
  }
  if (chars <= STATUS_MAX_CHARS) return std::string(text);
  return std::string(text.substr(0, cut)) + "...";
}

std::string filter_pin(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  return digits;
}

Verdict verdict_line(std::string_view verdict) {
  const std::string_view label = core::verdict_label(verdict);
  if (verdict == core::verdict::cheating) return {label, colour::alert};
  if (verdict == core::verdict::suspicious) return {label, colour::amber};
  return {label, colour::green};
}

std::size_t listed_findings(const core::ScanReport& report) {
  std::size_t n = 0;
  for (const core::Finding& f : report.findings) n += f.severity != core::Severity::info ? 1 : 0;
  return n;
}

std::string summary_line(const core::ScanReport& report) {
  // Whole seconds, to the nearest: 12.6 s shows 13.
  const std::uint64_t seconds = (report.duration_ms + 500) / 1000;
  return fmt::format(SUMMARY, report.score, listed_findings(report), seconds);
}

ColouredText upload_line(const ScanState& state) {
  if (state.upload_pending) return {std::string(UPLOAD_PENDING), colour::amber};
  if (!state.upload_outcome) return {std::string(UPLOAD_SKIPPED), colour::grey};
  if (*state.upload_outcome) return {fmt::format(UPLOAD_DONE, **state.upload_outcome), colour::green};
  return {fmt::format(UPLOAD_FAILED, state.upload_outcome->error()), colour::alert};
}

Image make_background() {
  constexpr int ICON_SIZE = 16;
  Image bg{ICON_SIZE, ICON_SIZE, {}};
  bg.rgba.reserve(ICON_SIZE * ICON_SIZE * 4);
  std::uint32_t s = 0x5EED1234;
  for (int y = 0; y < ICON_SIZE; ++y) {
    for (int x = 0; x < ICON_SIZE; ++x) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      const auto v = static_cast<std::uint8_t>(s % 18 + (y % 4 != 0 ? 8 : 0) + 44);
      bg.rgba.insert(bg.rgba.end(), {v, v, static_cast<std::uint8_t>(v + 4), 255});
    }
  }
  return bg;
}

std::string encode_bmp(const Image& image) {
  const auto w = static_cast<std::uint32_t>(image.width), h = static_cast<std::uint32_t>(image.height);
  const std::uint32_t pixel_bytes = 4 * w * h;
  std::string out;
  out.reserve(54 + pixel_bytes);
  auto u16 = [&](std::uint16_t v) { out += char(v & 0xFF), out += char(v >> 8); };
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
  };
  out += "BM";
  u32(54 + pixel_bytes);
  u32(0);
  u32(54);
  u32(40);
  u32(w);
  u32(static_cast<std::uint32_t>(-static_cast<std::int32_t>(h)));
  u16(1);
  u16(32);
  u32(0);
  u32(pixel_bytes);
  u32(0), u32(0), u32(0), u32(0);
  for (std::size_t i = 0; i + 3 < image.rgba.size() && i < pixel_bytes; i += 4) {
    out += char(image.rgba[i + 2]);
    out += char(image.rgba[i + 1]);
    out += char(image.rgba[i]);
    out += char(255);
  }
  return out;
}

}  // namespace corvid::gui
