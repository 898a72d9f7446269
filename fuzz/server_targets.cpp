#include "fuzz/server_targets.hpp"

#include <string_view>

#include "core/text.hpp"
#include "report/report_json.hpp"
#include "server/report_check.hpp"

namespace corvid::fuzz {

void report(Input input) {
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  const auto read = server::read_report(text);
  if (!read) {
    // The refusal goes back to the uploader as JSON text.
    require(core::is_valid_utf8(read.error()), "refusal text is valid UTF-8");
    return;
  }
  const server::ReportSummary summary = server::summarize(*read);
  require(summary.findings == read->findings.size(), "summary counts every finding");
  require(summary.score <= core::SCORE_CAP, "score within its cap");
  require(summary.verdict == core::verdict::clean || summary.verdict == core::verdict::suspicious ||
              summary.verdict == core::verdict::cheating,
          "verdict is one of three");
  // What the server accepted is what a scanner could have written: writing it again
  // gives a document the server reads back to the same report.
  const auto again = server::read_report(report::report_json_compact(*read));
  require(again.has_value(), "an accepted report, written again, is accepted");
  require(*again == *read, "an accepted report reads back the same");
}

}  // namespace corvid::fuzz
