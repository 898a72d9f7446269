#include "exchange/signature_download.hpp"

namespace corvid::exchange {

std::expected<signatures::Signatures, std::string> fetch_signatures(const Agent& agent, std::string_view server_url) {
  platform::HttpRequest request;
  request.method = "GET";
  // Plain concatenation: a base that ends in "/" gives a doubled slash, as configured.
  request.url = std::string(server_url) + std::string(SIGNATURES_PATH);

  auto response = agent.client->send(request, agent.settings);
  if (!response) return std::unexpected(cut_server_text(platform::describe_http_error(response.error())));
  if ((*response)->status() >= 400) return std::unexpected(status_error_text(**response));

  BodySource body(**response);
  auto parsed = signatures::parse_signatures(body.source());
  if (!parsed) return std::unexpected(json_failure_text(body, parsed.error()));
  return parsed;
}

}  // namespace corvid::exchange
