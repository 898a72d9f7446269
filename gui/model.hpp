#pragma once
// The window's state and the pure rules behind its screens: what the worker's messages
// do to the state, and every text, colour and number a screen shows. Nothing here
// touches the toolkit, so all of it is tested on plain data.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/records.hpp"
#include "run/pipeline.hpp"
#include "run/scan_run.hpp"
#include "gui/icon.hpp"

namespace corvid::gui {

enum class Screen { Start, Scanning, Results };

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

namespace colour {
inline constexpr Rgb alert{255, 72, 64};
inline constexpr Rgb amber{255, 196, 64};
inline constexpr Rgb green{92, 220, 92};
inline constexpr Rgb grey{170, 170, 170};
inline constexpr Rgb dim{63, 63, 63};
inline constexpr Rgb dark{42, 42, 42};
inline constexpr Rgb white{255, 255, 255};
}  // namespace colour

// Each of R, G, B divided by 4: the shadow of a status-coloured text.
constexpr Rgb quarter(Rgb c) { return {std::uint8_t(c.r / 4), std::uint8_t(c.g / 4), std::uint8_t(c.b / 4)}; }

Rgb severity_colour(core::Severity severity);
std::string_view severity_window_label(core::Severity severity);  // "INFO", "NISKIE", "ŚREDNIE", ...

namespace step {
struct Waiting {
  bool operator==(const Waiting&) const = default;
};
struct Running {
  bool operator==(const Running&) const = default;
};
struct Done {
  float seconds = 0;
  std::size_t count = 0;  // findings of severity medium or higher
  bool operator==(const Done&) const = default;
};
}  // namespace step
using StepState = std::variant<step::Waiting, step::Running, step::Done>;

using run::UploadOutcome;

// The only thing that travels from the worker to the window.
using WorkerMessage = std::variant<run::ProgressEvent, core::ScanReport, UploadOutcome>;

// What the worker's messages fill in; owned by the window thread.
struct ScanState {
  Screen screen = Screen::Start;
  std::array<StepState, run::STEPS.size()> step_states{};
  std::vector<std::string> log;
  std::optional<core::ScanReport> report;
  std::optional<UploadOutcome> upload_outcome;
  bool upload_pending = false;
};

static_assert(std::tuple_size_v<decltype(ScanState::step_states)> == std::tuple_size_v<decltype(run::STEPS)>);

void apply_message(ScanState& state, WorkerMessage message);

// "znalezisko", "znaleziska" or "znalezisk" for n findings.
std::string_view findings_word(std::uint64_t n);

using StepStates = std::array<StepState, run::STEPS.size()>;

// Done steps, plus a half when one is running, over the number of steps; at most 1.
float progress_fraction(const StepStates& steps);

// One, two or three dots, cycling three times a second.
std::string dots_text(double seconds_since_start);

struct ColouredText {
  std::string text;
  Rgb colour;
  bool operator==(const ColouredText&) const = default;
};

ColouredText step_status(const StepState& state, std::string_view dots);

// A status line longer than 64 characters becomes its first 61 and "...".
std::string shorten_status(std::string_view text);

// Only the ASCII digits, in their order.
std::string filter_pin(std::string_view text);

struct Verdict {
  std::string_view text;
  Rgb colour;
};
Verdict verdict_line(std::string_view verdict);
// Findings above info: the ones the list shows and the summary counts.
std::size_t listed_findings(const core::ScanReport& report);
std::string summary_line(const core::ScanReport& report);
ColouredText upload_line(const ScanState& state);

Image make_background();  // the 16 x 16 stone texture
// A 32-bit BMP with rows stored top first (negative height).
std::string encode_bmp(const Image& image);

}  // namespace corvid::gui
