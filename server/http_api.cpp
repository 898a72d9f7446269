#include "server/http_api.hpp"

#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "server/http_server.hpp"
#include "server/pins.hpp"
#include "server/report_check.hpp"
#include "server/secrets.hpp"
#include "server/web_session.hpp"
#include "signatures/signatures.hpp"

namespace corvid::server {
namespace {

using Json = nlohmann::ordered_json;
using httplib::ContentReader;
using httplib::Request;
using httplib::Response;

constexpr std::string_view ACCEPTED = "Raport przyjety. Dziekujemy!";
constexpr std::string_view UNKNOWN_PIN = "Nieznany lub wygasly PIN.";
constexpr std::string_view USED_PIN = "Raport z tym PIN-em zostal juz wyslany.";
constexpr std::string_view TOO_LARGE = "Raport jest za duzy.";
constexpr std::string_view TOO_MANY_ATTEMPTS = "Zbyt wiele prob. Sprobuj ponownie za kilka minut.";
constexpr std::string_view BROKEN_OFF = "Niepoprawny raport: tresc urwala sie przed koncem.";
constexpr std::string_view TOO_SLOW = REQUEST_TIMEOUT_TEXT;
constexpr std::string_view MULTIPART = "Niepoprawny raport: oczekiwano tresci JSON, nie formularza.";
constexpr std::string_view SERVER_FAULT = "Blad serwera. Sprobuj ponownie pozniej.";
constexpr std::string_view NO_CREDENTIALS = "Wymagane uwierzytelnienie (Authorization: Bearer TOKEN).";
constexpr std::string_view NO_RIGHT = "Brak uprawnien do tej operacji.";
constexpr std::string_view NO_CSRF = "Zmiana z sesji wymaga tokenu CSRF.";
constexpr std::string_view BAD_PLAYER = "Niepoprawna nazwa gracza: 1 do 32 znakow A-Z, a-z, 0-9 i _.";
constexpr std::string_view BAD_TTL = "Niepoprawny czas waznosci: od 1 do 1440 minut.";
constexpr std::string_view BAD_PIN_REQUEST = "Niepoprawne zadanie: oczekiwano {\"player\":\"Nick\",\"ttl_minutes\":30}.";
constexpr std::string_view NOT_NEWER = "Wersja {} nie jest wyzsza niz najnowsza opublikowana.";
constexpr std::string_view NOT_FOUND = "Nie znaleziono.";
constexpr std::size_t MAX_PIN_REQUEST_BYTES = 64u << 10;
constexpr std::size_t MAX_LIST_LIMIT = 500;

std::string json_text(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

void answer(Response& response, int status, const Json& body) {
  response.status = status;
  response.set_content(json_text(body), "application/json");
}

void answer_error(Response& response, int status, std::string_view text) {
  answer(response, status, Json{{"error", text}});
}

bool has_body(const Request& request) {
  if (request.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos) return true;
  return request.has_header("Content-Length") && request.get_header_value("Content-Length") != "0";
}

std::optional<std::uint64_t> declared_length(const Request& request) {
  if (!request.has_header("Content-Length")) return std::nullopt;
  const std::string text = request.get_header_value("Content-Length");
  std::uint64_t length = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (error != std::errc() || end != text.data() + text.size()) return UINT64_MAX;  // unreadable: too large
  return length;
}

std::optional<std::int64_t> parse_count(std::string_view text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// Reads a request body up to `cap` bytes. A request that is answered without its body
// having been read closes its connection: the unread bytes are not a next request.
class Body {
 public:
  enum class Outcome { whole, too_large, broken_off, too_slow };

  Body(const Request& request, Response& response, const ContentReader& reader)
      : request_(request), response_(response), reader_(reader) {}
  Body(const Body&) = delete;
  ~Body() {
    if (!consumed_ && has_body(request_)) connection::close_after_response(response_);
  }

  Outcome read(std::size_t cap) {
    consumed_ = true;
    // Without a length or chunks an HTTP/1.1 request has no body.
    if (!has_body(request_)) return Outcome::whole;
    bool too_large = false;
    const bool whole = reader_([&](const char* data, std::size_t size) {
      if (bytes_.size() + size > cap) {
        too_large = true;
        return false;
      }
      bytes_.append(data, size);
      return true;
    });
    if (whole) return Outcome::whole;
    connection::close_after_response(response_);
    if (too_large) return Outcome::too_large;
    return connection::deadline_passed() ? Outcome::too_slow : Outcome::broken_off;
  }

  const std::string& bytes() const { return bytes_; }

 private:
  const Request& request_;
  Response& response_;
  const ContentReader& reader_;
  std::string bytes_;
  bool consumed_ = false;
};

class StoreSessions final : public SessionAuth {
 public:
  StoreSessions(Store& store, std::function<std::int64_t()> clock) : store_(store), clock_(std::move(clock)) {}

  Result<std::optional<Principal>> find(const Request& request) override {
    const std::optional<std::string> id = session_cookie(request);
    if (!id) return std::nullopt;
    auto staff = store_.touch_session(secret_hash(*id), clock_(), SESSION_IDLE_LIMIT_S);
    if (!staff) return std::unexpected(staff.error());
    if (!*staff) return std::nullopt;
    Principal principal = staff_principal(**staff);
    principal.via_session = true;
    return principal;
  }

  // A change made through the API from a web session needs the page's CSRF token in
  // a header; a cross-site page can neither read the token nor set the header.
  bool may_change_state(const Request& request, const Principal&) override {
    const std::optional<std::string> id = session_cookie(request);
    return id && csrf_matches(*id, request.get_header_value(std::string(CSRF_HEADER)));
  }

 private:
  Store& store_;
  std::function<std::int64_t()> clock_;
};

enum class Right { issue_pins, read_reports, publish_signatures };

class Api {
 public:
  Api(Store& store, SessionAuth& sessions, ApiOptions options)
      : store_(store), sessions_(sessions), options_(std::move(options)) {}

  // The handlers share the Api object, which lives as long as the routes do.
  static void install(const std::shared_ptr<Api>& api, httplib::Server& server) {
    server.Get("/healthz", [](const Request&, Response& response) { response.set_content("ok", "text/plain"); });
    server.Get("/api/ac/signatures", [api](const Request& q, Response& r) { api->signatures(q, r); });
    server.Post("/api/ac/report", [api](const Request& q, Response& r, const ContentReader& body) { api->upload(q, r, body); });
    server.Post("/api/staff/pins",
                [api](const Request& q, Response& r, const ContentReader& body) { api->issue_pin(q, r, body); });
    server.Get("/api/staff/reports", [api](const Request& q, Response& r) { api->list_reports(q, r); });
    server.Get(R"(/api/staff/reports/(\d{1,18}))", [api](const Request& q, Response& r) { api->report(q, r); });
    server.Put("/api/staff/signatures",
               [api](const Request& q, Response& r, const ContentReader& body) { api->publish(q, r, body); });

    // A client that announces a body too large for any route hears so before sending it.
    server.set_expect_100_continue_handler([api](const Request& request, Response& response) {
      const auto length = declared_length(request);
      if (length && *length > api->options_.max_report_bytes) {
        answer_error(response, 413, TOO_LARGE);
        connection::close_after_response(response);
        return 413;
      }
      return 100;
    });
    // Answers the library gives by itself (unknown route, unreadable request) are JSON too.
    server.set_error_handler(httplib::Server::HandlerWithResponse([](const Request&, Response& response) {
      if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
      // A head that stopped arriving reads to the library as a bad request.
      if (connection::deadline_passed()) response.status = 408;
      std::string_view text = NOT_FOUND;
      switch (response.status) {
        case 400: text = "Niepoprawne zadanie."; break;
        case 404: text = NOT_FOUND; break;
        case 408: text = TOO_SLOW; break;
        case 413: text = "Zadanie jest za duze."; break;
        case 414: text = "Adres jest za dlugi."; break;
        default: text = response.status >= 500 ? SERVER_FAULT : "Niepoprawne zadanie."; break;
      }
      answer_error(response, response.status, text);
      return httplib::Server::HandlerResponse::Handled;
    }));
    server.set_exception_handler([api](const Request&, Response& response, std::exception_ptr fault) {
      std::string what = "nieznany wyjatek";
      try {
        if (fault) std::rethrow_exception(fault);
      } catch (const std::exception& exception) {
        what = exception.what();
      } catch (...) {
      }
      api->fault_seen(fmt::format("wyjatek w obsludze zadania: {}", what));
      answer_error(response, 500, SERVER_FAULT);
      connection::close_after_response(response);
    });
  }

 private:
  std::int64_t now() const { return options_.clock(); }

  void fault_seen(std::string_view text) const {
    if (options_.report_fault) options_.report_fault(text);
  }

  void server_fault(Response& response, std::string_view text) const {
    fault_seen(text);
    answer_error(response, 500, SERVER_FAULT);
  }

  void signatures(const Request&, Response& response) {
    auto newest = store_.newest_signatures();
    if (!newest) return server_fault(response, newest.error());
    if (*newest) {
      response.set_content(**newest, "application/json");
    } else {
      // Until staff publish one, the server hands out the database the scanner has built in.
      const std::string_view builtin = signatures::builtin_signatures_text();
      response.set_content(builtin.data(), builtin.size(), "application/json");
    }
  }

  void upload(const Request& request, Response& response, const ContentReader& reader) {
    Body body(request, response, reader);
    if (request.is_multipart_form_data()) return answer_error(response, 400, MULTIPART);
    const auto length = declared_length(request);
    if (length && *length > options_.max_report_bytes) return answer_error(response, 413, TOO_LARGE);

    std::optional<std::string> pin;
    if (request.get_param_value_count("pin") == 1 && is_pin_text(request.get_param_value("pin")))
      pin = request.get_param_value("pin");
    auto checked = store_.check_pin(request.remote_addr, pin, now(), options_.attempt_limit);
    if (!checked) return server_fault(response, checked.error());
    if (checked->limited) return answer_error(response, 429, TOO_MANY_ATTEMPTS);
    if (checked->status == PinStatus::unknown) return answer_error(response, 404, UNKNOWN_PIN);
    if (checked->status == PinStatus::used) return answer_error(response, 409, USED_PIN);

    switch (body.read(options_.max_report_bytes)) {
      case Body::Outcome::whole: break;
      case Body::Outcome::too_large: return answer_error(response, 413, TOO_LARGE);
      case Body::Outcome::too_slow: return answer_error(response, 408, TOO_SLOW);
      case Body::Outcome::broken_off: return answer_error(response, 400, BROKEN_OFF);
    }
    auto report = read_report(body.bytes());
    if (!report) return answer_error(response, 400, report.error());
    auto stored = store_.store_report(*pin, now(), summarize(*report), body.bytes());
    if (!stored) return server_fault(response, stored.error());
    switch (stored->outcome) {
      case UploadOutcome::stored: return answer(response, 200, Json{{"message", ACCEPTED}});
      case UploadOutcome::used: return answer_error(response, 409, USED_PIN);
      case UploadOutcome::unknown: return answer_error(response, 404, UNKNOWN_PIN);
    }
  }

  // The principal allowed to do `right`, or nothing with the refusal already answered.
  std::optional<Principal> authorize(const Request& request, Response& response, Right right, bool changes_state) {
    std::optional<Principal> principal;
    const std::string authorization = request.get_header_value("Authorization");
    if (!authorization.empty()) {
      constexpr std::string_view SCHEME = "bearer ";
      std::string lowered_scheme = authorization.substr(0, SCHEME.size());
      for (char& c : lowered_scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lowered_scheme == SCHEME) {
        auto token = store_.find_token(secret_hash(std::string_view(authorization).substr(SCHEME.size())));
        if (!token) {
          server_fault(response, token.error());
          return std::nullopt;
        }
        if (*token) principal = token_principal(**token);
      }
    } else {
      auto session = sessions_.find(request);
      if (!session) {
        server_fault(response, session.error());
        return std::nullopt;
      }
      principal = *session;
    }
    if (!principal) {
      response.set_header("WWW-Authenticate", "Bearer");
      answer_error(response, 401, NO_CREDENTIALS);
      return std::nullopt;
    }
    const bool allowed = (right == Right::issue_pins && principal->may_issue_pins) ||
                         (right == Right::read_reports && principal->may_read_reports) ||
                         (right == Right::publish_signatures && principal->may_publish_signatures);
    if (!allowed) {
      answer_error(response, 403, NO_RIGHT);
      return std::nullopt;
    }
    if (changes_state && principal->via_session && !sessions_.may_change_state(request, *principal)) {
      answer_error(response, 403, NO_CSRF);
      return std::nullopt;
    }
    return principal;
  }

  void issue_pin(const Request& request, Response& response, const ContentReader& reader) {
    Body body(request, response, reader);
    auto principal = authorize(request, response, Right::issue_pins, true);
    if (!principal) return;
    switch (body.read(MAX_PIN_REQUEST_BYTES)) {
      case Body::Outcome::whole: break;
      case Body::Outcome::too_large: return answer_error(response, 413, "Zadanie jest za duze.");
      case Body::Outcome::too_slow: return answer_error(response, 408, TOO_SLOW);
      case Body::Outcome::broken_off: return answer_error(response, 400, BAD_PIN_REQUEST);
    }
    const Json json = Json::parse(body.bytes(), nullptr, false);
    if (json.is_discarded() || !json.is_object() || !json.contains("player")) return answer_error(response, 400, BAD_PIN_REQUEST);
    const Json& player = json["player"];
    if (!player.is_string() || !is_player_name(player.get<std::string>())) return answer_error(response, 400, BAD_PLAYER);
    std::int64_t ttl_minutes = PIN_TTL_DEFAULT_MINUTES;
    if (json.contains("ttl_minutes")) {
      const Json& ttl = json["ttl_minutes"];
      if (!ttl.is_number_integer() || !is_valid_ttl_minutes(ttl.get<std::int64_t>())) return answer_error(response, 400, BAD_TTL);
      ttl_minutes = ttl.get<std::int64_t>();
    }
    auto issued = store_.issue_pin(player.get<std::string>(), ttl_minutes * 60, now(), principal->name, options_.pin_source);
    if (!issued) return server_fault(response, issued.error());
    answer(response, 201, Json{{"pin", issued->pin}, {"player", issued->player}, {"expires", issued->expires}});
  }

  void list_reports(const Request& request, Response& response) {
    if (!authorize(request, response, Right::read_reports, false)) return;
    ReportQuery query;
    if (request.has_param("player")) {
      query.player = request.get_param_value("player");
      if (!is_player_name(*query.player)) return answer_error(response, 400, BAD_PLAYER);
    }
    if (request.has_param("verdict")) {
      query.verdict = request.get_param_value("verdict");
      if (*query.verdict != "clean" && *query.verdict != "suspicious" && *query.verdict != "cheating")
        return answer_error(response, 400, "Niepoprawny werdykt: clean, suspicious albo cheating.");
    }
    if (request.has_param("limit")) {
      auto limit = parse_count(request.get_param_value("limit"));
      if (!limit || *limit < 1 || static_cast<std::size_t>(*limit) > MAX_LIST_LIMIT)
        return answer_error(response, 400, fmt::format("Niepoprawny limit: od 1 do {}.", MAX_LIST_LIMIT));
      query.limit = static_cast<std::size_t>(*limit);
    }
    if (request.has_param("before")) {
      auto before = parse_count(request.get_param_value("before"));
      if (!before) return answer_error(response, 400, "Niepoprawny parametr before: numer raportu.");
      query.before = *before;
    }
    auto rows = store_.list_reports(query);
    if (!rows) return server_fault(response, rows.error());
    Json list = Json::array();
    for (const ReportRow& row : *rows) {
      list.push_back(Json{{"id", row.id},
                          {"pin", row.pin},
                          {"player", row.player},
                          {"received", row.received},
                          {"verdict", row.summary.verdict},
                          {"score", row.summary.score},
                          {"findings", row.summary.findings}});
    }
    answer(response, 200, list);
  }

  void report(const Request& request, Response& response) {
    if (!authorize(request, response, Right::read_reports, false)) return;
    auto id = parse_count(request.matches[1].str());
    if (!id) return answer_error(response, 404, NOT_FOUND);
    auto body = store_.report_body(*id);
    if (!body) return server_fault(response, body.error());
    if (!*body) return answer_error(response, 404, NOT_FOUND);
    response.set_content(std::move(**body), "application/json");
  }

  void publish(const Request& request, Response& response, const ContentReader& reader) {
    Body body(request, response, reader);
    auto principal = authorize(request, response, Right::publish_signatures, true);
    if (!principal) return;
    switch (body.read(signatures::SIGNATURES_MAX_TEXT_BYTES)) {
      case Body::Outcome::whole: break;
      case Body::Outcome::too_large: return answer_error(response, 413, "Dokument sygnatur jest za duzy.");
      case Body::Outcome::too_slow: return answer_error(response, 408, TOO_SLOW);
      case Body::Outcome::broken_off: return answer_error(response, 400, "Dokument sygnatur urwal sie przed koncem.");
    }
    // The scanner's own mapping decides: what it would refuse is never published.
    auto parsed = signatures::parse_signatures(std::string_view(body.bytes()));
    if (!parsed) return answer_error(response, 400, parsed.error());
    auto published = store_.publish_signatures(parsed->version, body.bytes(), now(), principal->name);
    if (!published) return server_fault(response, published.error());
    if (*published == PublishOutcome::not_newer) return answer_error(response, 409, fmt::format(NOT_NEWER, parsed->version));
    answer(response, 200, Json{{"version", parsed->version}});
  }

  Store& store_;
  SessionAuth& sessions_;
  ApiOptions options_;
};

}  // namespace

Principal token_principal(const TokenInfo& token) {
  Principal principal;
  principal.name = "token:" + token.name;
  principal.may_issue_pins = true;
  principal.may_read_reports = token.scope == Scope::staff;
  principal.may_publish_signatures = token.scope == Scope::staff;
  return principal;
}

Principal staff_principal(const StaffInfo& staff) {
  Principal principal;
  principal.name = "staff:" + staff.name;
  principal.may_issue_pins = true;
  principal.may_read_reports = true;
  principal.may_publish_signatures = staff.role == Role::admin;
  return principal;
}

std::unique_ptr<SessionAuth> store_sessions(Store& store, std::function<std::int64_t()> clock) {
  return std::make_unique<StoreSessions>(store, std::move(clock));
}

ApiOptions default_api_options() {
  ApiOptions options;
  options.clock = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  options.pin_source = random_pin;
  options.report_fault = [](std::string_view text) {
    std::fprintf(stderr, "corvidac-server: %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
  };
  return options;
}

void install_routes(httplib::Server& server, Store& store, SessionAuth& sessions, ApiOptions options) {
  const ApiOptions defaults = default_api_options();
  if (!options.clock) options.clock = defaults.clock;
  if (!options.pin_source) options.pin_source = defaults.pin_source;
  Api::install(std::make_shared<Api>(store, sessions, std::move(options)), server);
}

}  // namespace corvid::server
