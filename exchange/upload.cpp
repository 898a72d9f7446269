#include "exchange/upload.hpp"

#include <fmt/format.h>

#include "report/report_json.hpp"

namespace corvid::exchange {
namespace {

// The server's answer texts are short; a longer one is refused rather than kept.
constexpr std::size_t ANSWER_TEXT_BUDGET = 1024 * 1024;

struct Answer {
  std::optional<std::string> error;
  std::optional<std::string> message;
};

// Any JSON value; of an object only the string members "error" and "message" count.
std::expected<Answer, core::JsonError> read_answer(core::JsonReader& reader) {
  reader.set_text_budget(ANSWER_TEXT_BUDGET);
  Answer answer;
  if (reader.peek_kind() != core::JsonKind::object) {
    if (auto ok = reader.skip_value(); !ok) return std::unexpected(ok.error());
  } else {
    auto ok = reader.read_object([&](const std::string& key) -> std::expected<void, core::JsonError> {
      std::optional<std::string>* slot = key == "error" ? &answer.error : key == "message" ? &answer.message : nullptr;
      if (slot == nullptr) return reader.skip_value();
      // A repeated key: the last one counts, whatever its type.
      slot->reset();
      if (reader.peek_kind() != core::JsonKind::string) return reader.skip_value();
      auto text = reader.read_string();
      if (!text) return std::unexpected(text.error());
      *slot = std::move(*text);
      return {};
    });
    if (!ok) return std::unexpected(ok.error());
  }
  if (auto end = reader.finish(); !end) return std::unexpected(end.error());
  return answer;
}

}  // namespace

std::expected<std::string, std::string> upload_report(const Agent& agent, std::string_view server_url,
                                                      std::string_view pin, const core::ScanReport& report) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = fmt::format("{}{}{}", server_url, REPORT_PATH, pin);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = report::report_json_compact(report);

  auto response = agent.client->send(request, agent.settings);
  if (!response) return std::unexpected(cut_server_text(platform::describe_http_error(response.error())));
  if ((*response)->status() >= 400) return std::unexpected(status_error_text(**response));

  BodySource body(**response);
  core::JsonReader reader(body.source());
  auto answer = read_answer(reader);
  if (!answer) return std::unexpected(json_failure_text(body, answer.error()));
  if (answer->error) return std::unexpected(*answer->error);
  if (answer->message) return *answer->message;
  return std::string(REPORT_ACCEPTED);
}

}  // namespace corvid::exchange
