#include "gui/model.hpp"

#include <gtest/gtest.h>

namespace corvid::gui {
namespace {

TEST(FindingsWord, PolishPluralForms) {
  struct Case {
    std::uint64_t n;
    std::string_view word;
  };
  constexpr Case CASES[] = {{1, "znalezisko"},  {2, "znaleziska"},  {3, "znaleziska"}, {4, "znaleziska"},
                             {22, "znaleziska"}, {104, "znaleziska"}, {5, "znalezisk"},  {11, "znalezisk"},
                             {12, "znalezisk"},  {14, "znalezisk"},   {21, "znalezisk"}, {25, "znalezisk"},
                             {112, "znalezisk"}, {1000, "znalezisk"}, {0, "znalezisk"}};
  for (const Case& c : CASES) EXPECT_EQ(findings_word(c.n), c.word) << c.n;
}

TEST(StepStatus, TextAndColourPerState) {
  EXPECT_EQ(step_status(step::Waiting{}, ".."), (ColouredText{"czeka", colour::dim}));
  EXPECT_EQ(step_status(step::Running{}, ".."), (ColouredText{"sprawdzam..", colour::amber}));
  EXPECT_EQ(step_status(step::Done{1.5f, 0}, "."), (ColouredText{"OK", colour::green}));
  EXPECT_EQ(step_status(step::Done{1.5f, 3}, "."), (ColouredText{"3 znaleziska", colour::alert}));
  EXPECT_EQ(quarter(colour::amber), (Rgb{63, 49, 16}));
}

TEST(ProgressFraction, DoneStepsAndHalfForTheRunningOne) {
  StepStates steps{};
  EXPECT_EQ(progress_fraction(steps), 0.0f);
  steps[0] = steps[1] = steps[2] = step::Done{};
  steps[3] = step::Running{};
  EXPECT_FLOAT_EQ(progress_fraction(steps), 3.5f / 8);
  steps.fill(step::Done{});
  EXPECT_EQ(progress_fraction(steps), 1.0f);
}

TEST(DotsText, CyclesThreeTimesASecond) {
  EXPECT_EQ(dots_text(0.0), ".");
  EXPECT_EQ(dots_text(0.34), "..");
  EXPECT_EQ(dots_text(0.67), "...");
  EXPECT_EQ(dots_text(1.0), ".");
}

TEST(ShortenStatus, CountsCharactersNotBytes) {
  EXPECT_EQ(shorten_status(std::string(64, 'a')), std::string(64, 'a'));
  EXPECT_EQ(shorten_status(std::string(70, 'a')), std::string(61, 'a') + "...");
  std::string polish;
  for (int i = 0; i < 64; ++i) polish += "ż";  // 64 characters, 128 bytes
  EXPECT_EQ(shorten_status(polish), polish);
  polish += "ąą";
  std::string kept;
  for (int i = 0; i < 61; ++i) kept += "ż";
  EXPECT_EQ(shorten_status(polish), kept + "...");
}

TEST(PinText, FilterKeepsDigits) {
  EXPECT_EQ(filter_pin("12a34"), "1234");
  EXPECT_EQ(filter_pin(" 1-2\xd9\xa3" "3"), "123");  // an Arabic-Indic digit is no ASCII digit
}

core::Finding finding(core::Severity severity) {
  core::Finding f;
  f.severity = severity;
  f.title = "t";
  return f;
}

TEST(ResultsTexts, VerdictSummaryAndUploadLine) {
  EXPECT_EQ(verdict_line("cheating").text, "WYKRYTO CHEATY");
  EXPECT_EQ(verdict_line("cheating").colour, colour::alert);
  EXPECT_EQ(verdict_line("suspicious").colour, colour::amber);
  EXPECT_EQ(verdict_line("").text, "CZYSTO");

  core::ScanReport report;
  report.score = 25;
  report.duration_ms = 12'600;
  report.findings = {finding(core::Severity::high), finding(core::Severity::low), finding(core::Severity::info)};
  EXPECT_EQ(summary_line(report), "25 pkt  -  znalezisk: 2  -  13 s");
  report.findings = {finding(core::Severity::info)};
  report.duration_ms = 499;
  EXPECT_EQ(summary_line(report), "25 pkt  -  znalezisk: 0  -  0 s");

  ScanState state;
  EXPECT_EQ(upload_line(state), (ColouredText{"Raport nie został wysłany (skan bez PIN-u).", colour::grey}));
  state.upload_pending = true;
  EXPECT_EQ(upload_line(state), (ColouredText{"Wysyłanie raportu na serwer...", colour::amber}));
  apply_message(state, UploadOutcome("Raport zapisany."));
  EXPECT_EQ(upload_line(state), (ColouredText{"Wysłano. Raport zapisany.", colour::green}));
  apply_message(state, UploadOutcome(std::unexpected("http://x: status code 403")));
  EXPECT_EQ(upload_line(state), (ColouredText{"Nie wysłano: http://x: status code 403", colour::alert}));
}

TEST(ApplyMessage, InArrivalOrder) {
  ScanState state;
  state.screen = Screen::Scanning;
  state.upload_pending = true;
  apply_message(state, run::ProgressEvent(run::progress::StatusText{"Sygnatury z serwera: wersja 3"}));
  apply_message(state, run::ProgressEvent(run::progress::StepStarted{0}));
  EXPECT_EQ(state.step_states[0], StepState(step::Running{}));
  apply_message(state, run::ProgressEvent(run::progress::StepFinished{0, 0.5f, 2}));
  apply_message(state, run::ProgressEvent(run::progress::StepStarted{9}));  // no such step: ignored
  EXPECT_EQ(state.step_states[0], StepState(step::Done{0.5f, 2}));
  EXPECT_EQ(state.log, std::vector<std::string>{"Sygnatury z serwera: wersja 3"});
  EXPECT_EQ(state.screen, Screen::Scanning);

  core::ScanReport report;
  report.score = 7;
  apply_message(state, report);
  EXPECT_EQ(state.screen, Screen::Results);
  ASSERT_TRUE(state.report);
  EXPECT_EQ(state.report->score, 7u);
  EXPECT_TRUE(state.upload_pending);
  apply_message(state, UploadOutcome("ok"));
  EXPECT_FALSE(state.upload_pending);
  EXPECT_EQ(state.upload_outcome, UploadOutcome("ok"));
}

using Pixel = std::array<std::uint8_t, 4>;

TEST(MakeIcon, ShieldBandBodyOutlineAndGlyph) {
  const Image icon = make_icon();
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.rgba.size(), 32u * 32 * 4);
  EXPECT_EQ(icon.pixel(16, 3), (Pixel{40, 0, 0, 255}));
  EXPECT_EQ(icon.pixel(16, 12), (Pixel{190, 30, 25, 255}));
  EXPECT_EQ(icon.pixel(9, 10), (Pixel{255, 235, 235, 255}));
  EXPECT_EQ(icon.pixel(16, 5), (Pixel{235, 60, 50, 255}));
  EXPECT_EQ(icon.pixel(16, 30), (Pixel{0, 0, 0, 0}));
  EXPECT_EQ(icon.pixel(2, 10), (Pixel{0, 0, 0, 0}));
  // The bottom row of the point, a side edge, and the glyph's last row clipped by the
  // narrowing edge.
  EXPECT_EQ(icon.pixel(16, 29), (Pixel{40, 0, 0, 255}));
  EXPECT_EQ(icon.pixel(13, 29)[3], 0);
  EXPECT_EQ(icon.pixel(3, 10), (Pixel{40, 0, 0, 255}));
}

TEST(MakeBackground, XorshiftAndDarkerEveryFourthRow) {
  const Image bg = make_background();
  ASSERT_EQ(bg.width, 16);
  ASSERT_EQ(bg.rgba.size(), 16u * 16 * 4);
  std::uint32_t s = 0x5EED1234;
  s ^= s << 13, s ^= s >> 17, s ^= s << 5;
  const auto first = static_cast<std::uint8_t>(s % 18 + 44);
  EXPECT_EQ(bg.pixel(0, 0), (Pixel{first, first, static_cast<std::uint8_t>(first + 4), 255}));
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const Pixel p = bg.pixel(x, y);
      const int base = p[0] - (y % 4 != 0 ? 8 : 0) - 44;
      EXPECT_TRUE(base >= 0 && base < 18) << x << "," << y;
      EXPECT_EQ(p[2], p[0] + 4);
    }
  }
}

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

TEST(EncodeBmp, HeaderAndBgraRowsTopFirst) {
  Image image{2, 2, {1, 2, 3, 9, 4, 5, 6, 9, 7, 8, 9, 9, 10, 11, 12, 9}};
  const std::string bmp = encode_bmp(image);
  ASSERT_EQ(bmp.size(), 54u + 16);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(u32_at(bmp, 2), 70u);
  EXPECT_EQ(u32_at(bmp, 6), 0u);
  EXPECT_EQ(u32_at(bmp, 10), 54u);
  EXPECT_EQ(u32_at(bmp, 14), 40u);
  EXPECT_EQ(u32_at(bmp, 18), 2u);
  EXPECT_EQ(static_cast<std::int32_t>(u32_at(bmp, 22)), -2);
  EXPECT_EQ(u32_at(bmp, 26), 1u | (32u << 16));  // planes, then bits per pixel
  EXPECT_EQ(u32_at(bmp, 30), 0u);
  EXPECT_EQ(u32_at(bmp, 34), 16u);
  for (std::size_t at = 38; at < 54; at += 4) EXPECT_EQ(u32_at(bmp, at), 0u);
  EXPECT_EQ(bmp.substr(54), std::string("\x03\x02\x01\xff\x06\x05\x04\xff\x09\x08\x07\xff\x0c\x0b\x0a\xff", 16));
}

}  // namespace
}  // namespace corvid::gui
