#pragma once
// One scan run: build the read-only context, run the eight steps in their fixed order,
// merge what they return into one report.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/records.hpp"
#include "platform/services.hpp"
#include "scan/context.hpp"
#include "signatures/signatures.hpp"

namespace corvid::run {

using scan::ScanContext;
using core::ScanReport;
using core::StepResult;

using StepFunction = StepResult (*)(const ScanContext&);

struct ScanStep {
  std::string_view name;
  StepFunction run;
};

extern const std::array<ScanStep, 8> STEPS;

namespace progress {
struct StatusText {
  std::string text;
  bool operator==(const StatusText&) const = default;
};
struct StepStarted {
  std::size_t index = 0;
  bool operator==(const StepStarted&) const = default;
};
struct StepFinished {
  std::size_t index = 0;
  float seconds = 0;
  std::size_t medium_or_higher = 0;  // findings of severity medium, high or critical
  bool operator==(const StepFinished&) const = default;
};
}  // namespace progress

using ProgressEvent = std::variant<progress::StatusText, progress::StepStarted, progress::StepFinished>;
using ProgressCallback = std::function<void(const ProgressEvent&)>;

// The server's copy of the signature database, or why it could not be had.
using SignatureFetcher = std::function<std::expected<signatures::Signatures, std::string>(std::string_view server)>;

// Administrator flag, signature stage, clock, folders, look-back window, in that order.
// Without `offline` the fetcher is asked for the server's copy, which replaces the
// built-in one when its version is not lower.
ScanContext build_context(const platform::Services& services, std::string_view server_url, bool offline,
                          const ProgressCallback& progress, const SignatureFetcher& fetch);

// Runs the given steps (the real run passes STEPS) and assembles the report.
ScanReport run_steps(const ScanContext& context, std::span<const ScanStep> steps, const ProgressCallback& progress);
ScanReport run_pipeline(const ScanContext& context, const ProgressCallback& progress);

}  // namespace corvid::run
