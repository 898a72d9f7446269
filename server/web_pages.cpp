#include "server/web_pages.hpp"

#include <array>
#include <charconv>
#include <semaphore>
#include <set>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fmt/format.h>
#include <map>
#include <mstch/mstch.hpp>
#include <nlohmann/json.hpp>

#include "core/records.hpp"
#include "server/http_api.hpp"
#include "server/pins.hpp"
#include "server/secrets.hpp"
#include "server/web_session.hpp"
#include "signatures/signatures.hpp"

namespace corvid::server {
namespace assets {
std::string_view web_layout_mustache();
std::string_view web_login_mustache();
std::string_view web_inbox_mustache();
std::string_view web_report_mustache();
std::string_view web_pins_mustache();
std::string_view web_signatures_mustache();
std::string_view web_notice_mustache();
std::string_view web_style_css();
std::string_view web_app_js();
std::string_view web_vt323_latin_400_normal_woff2();
std::string_view web_vt323_latin_ext_400_normal_woff2();
std::string_view web_pixelify_sans_latin_400_normal_woff2();
std::string_view web_pixelify_sans_latin_ext_400_normal_woff2();
}  // namespace assets

namespace {

using Json = nlohmann::ordered_json;  // members shown in the order the scanner wrote them
using httplib::Request;
using httplib::Response;

constexpr std::size_t INBOX_PAGE = 50;
// A report is the player's text: each value and the number of findings shown are capped.
constexpr std::size_t MAX_SHOWN_TEXT_BYTES = 4096;
constexpr std::size_t MAX_SHOWN_FINDINGS = 2000;
constexpr std::size_t MAX_SHOWN_ROWS = 500;
constexpr std::size_t MAX_PASSWORD_BYTES = 1024;
constexpr std::ptrdiff_t MAX_PASSWORD_CHECKS = 4;

constexpr std::string_view BAD_LOGIN = "Nieprawidlowa nazwa lub haslo.";
constexpr std::string_view LOGIN_WAIT = "Zbyt wiele nieudanych prob logowania. Sprobuj ponownie za 10 minut.";
constexpr std::string_view BAD_FORM = "Formularz wygasl albo nie pochodzi z tego panelu. Odswiez strone i sprobuj ponownie.";
constexpr std::string_view NO_RIGHT = "Brak uprawnien: sygnatury publikuje tylko administrator.";
constexpr std::string_view SERVER_FAULT = "Blad serwera. Sprobuj ponownie pozniej.";

struct Asset {
  std::string_view path;
  std::string_view content_type;
  std::string_view (*bytes)();
};

constexpr std::array ASSETS = {
    Asset{"/static/style.css", "text/css; charset=utf-8", assets::web_style_css},
    Asset{"/static/app.js", "text/javascript; charset=utf-8", assets::web_app_js},
    Asset{"/static/vt323-latin.woff2", "font/woff2", assets::web_vt323_latin_400_normal_woff2},
    Asset{"/static/vt323-latin-ext.woff2", "font/woff2", assets::web_vt323_latin_ext_400_normal_woff2},
    Asset{"/static/pixelify-latin.woff2", "font/woff2", assets::web_pixelify_sans_latin_400_normal_woff2},
    Asset{"/static/pixelify-latin-ext.woff2", "font/woff2", assets::web_pixelify_sans_latin_ext_400_normal_woff2},
};

std::string text(std::string_view view) { return std::string(view); }

// The text cut to at most MAX_SHOWN_TEXT_BYTES at a character boundary, with "..." when cut.
std::string capped(std::string value) {
  if (value.size() <= MAX_SHOWN_TEXT_BYTES) return value;
  std::size_t end = MAX_SHOWN_TEXT_BYTES;
  while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
  value.resize(end);
  return value + "...";
}

std::string local_time(std::int64_t unix_seconds) {
  const std::time_t time = static_cast<std::time_t>(unix_seconds);
  std::tm parts{};
  if (localtime_r(&time, &parts) == nullptr) return std::to_string(unix_seconds);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &parts);
  return buffer;
}

std::string iso_time(std::int64_t unix_seconds) {
  const std::time_t time = static_cast<std::time_t>(unix_seconds);
  std::tm parts{};
  if (gmtime_r(&time, &parts) == nullptr) return "";
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return buffer;
}

// A time as the templates show it: local text, and the UTC form for <time datetime>.
mstch::map time_node(std::int64_t unix_seconds) {
  return mstch::map{{"text", local_time(unix_seconds)}, {"iso", iso_time(unix_seconds)}};
}

std::string verdict_class(std::string_view verdict) {
  if (verdict == core::verdict::cheating) return "cheating";
  if (verdict == core::verdict::suspicious) return "suspicious";
  return "clean";
}

std::string_view severity_label(core::Severity severity) {
  static constexpr std::array<std::string_view, core::SEVERITY_COUNT> LABELS = {"INFO", "NISKIE", "SREDNIE", "WYSOKIE",
                                                                                "KRYTYCZNE"};
  return LABELS[static_cast<std::size_t>(severity)];
}

std::optional<std::int64_t> parse_number(std::string_view value) {
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (value.empty() || error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return number;
}

// A JSON value of a report shown as text: strings as they are, anything else as JSON.
std::string shown(const Json& value) {
  if (value.is_string()) return capped(value.get<std::string>());
  return capped(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Who is looking: the staff member of a valid session.
struct Viewer {
  std::string session_id;
  StaffInfo staff;
};

// The submitted fields of a form: url-encoded from the body only (never the query, so
// a token cannot travel in an address), or multipart.
std::map<std::string, std::string> form_fields(const Request& request) {
  std::map<std::string, std::string> fields;
  if (request.is_multipart_form_data()) {
    for (const auto& [name, part] : request.files) fields.emplace(name, part.content);
    return fields;
  }
  httplib::Params params;
  httplib::detail::parse_query_text(request.body, params);
  for (auto& [name, value] : params) fields.emplace(name, std::move(value));
  return fields;
}

std::string field(const std::map<std::string, std::string>& fields, const std::string& name) {
  auto found = fields.find(name);
  return found == fields.end() ? std::string() : found->second;
}

class Pages {
 public:
  Pages(Store& store, PageOptions options) : store_(store), options_(std::move(options)) {}

  static void install(const std::shared_ptr<Pages>& pages, httplib::Server& server) {
    for (const Asset& asset : ASSETS) {
      server.Get(std::string(asset.path), [asset](const Request&, Response& response) {
        const std::string_view bytes = asset.bytes();
        response.set_content(bytes.data(), bytes.size(), std::string(asset.content_type).c_str());
        response.set_header("Cache-Control", "max-age=3600");
      });
    }
    server.Get("/login", [pages](const Request& q, Response& r) { pages->login_form(q, r); });
    server.Post("/login", [pages](const Request& q, Response& r) { pages->login(q, r); });
    server.Get("/logout", [pages](const Request& q, Response& r) { pages->logout_form(q, r); });
    server.Post("/logout", [pages](const Request& q, Response& r) { pages->logout(q, r); });
    server.Get("/", [pages](const Request& q, Response& r) { pages->inbox(q, r); });
    server.Get(R"(/raport/(\d{1,18}))", [pages](const Request& q, Response& r) { pages->report(q, r); });
    server.Get(R"(/raport/(\d{1,18})\.json)", [pages](const Request& q, Response& r) { pages->report_download(q, r); });
    server.Get("/piny", [pages](const Request& q, Response& r) { pages->pins(q, r); });
    server.Post("/piny", [pages](const Request& q, Response& r) { pages->issue_pin(q, r); });
    server.Post("/piny/uniewaznij", [pages](const Request& q, Response& r) { pages->revoke_pin(q, r); });
    server.Get("/sygnatury", [pages](const Request& q, Response& r) { pages->signatures(q, r); });
    server.Post("/sygnatury", [pages](const Request& q, Response& r) { pages->publish(q, r); });
  }

 private:
  enum class Section { none, inbox, pins, signatures };

  std::int64_t now() const { return options_.clock(); }

  static void redirect(Response& response, const std::string& to) {
    response.status = 303;
    response.set_header("Location", to);
  }

  std::optional<Viewer> viewer(const Request& request, Response& response, bool& failed) {
    failed = false;
    auto id = session_cookie(request);
    if (!id) return std::nullopt;
    auto staff = store_.touch_session(secret_hash(*id), now(), SESSION_IDLE_LIMIT_S);
    if (!staff) {
      fault(response, staff.error());
      failed = true;
      return std::nullopt;
    }
    if (!*staff) return std::nullopt;
    return Viewer{*id, **staff};
  }

  // The viewer of a page that needs a login; otherwise the answer (a redirect to the
  // login page, or a fault) is already given.
  std::optional<Viewer> require_viewer(const Request& request, Response& response) {
    bool failed = false;
    auto found = viewer(request, response, failed);
    if (!found && !failed) redirect(response, "/login");
    return found;
  }

  // The viewer of a form that changes something, whose CSRF token has been checked.
  std::optional<Viewer> require_form(const Request& request, Response& response,
                                     const std::map<std::string, std::string>& fields) {
    auto found = require_viewer(request, response);
    if (!found) return std::nullopt;
    if (!csrf_matches(found->session_id, field(fields, std::string(CSRF_FIELD)))) {
      notice(response, 403, &*found, "Odrzucono formularz", BAD_FORM);
      return std::nullopt;
    }
    return found;
  }

  void fault(Response& response, std::string_view what) {
    if (options_.report_fault) options_.report_fault(what);
    notice(response, 500, nullptr, "Blad serwera", SERVER_FAULT);
  }

  void render(Response& response, int status, std::string_view body_template, mstch::map data, const Viewer* viewer,
              const std::string& title, Section section = Section::none) {
    if (viewer != nullptr) {
      const std::string csrf = csrf_token(viewer->session_id);
      data.emplace("csrf", csrf);
      data.emplace("viewer", mstch::map{{"name", viewer->staff.name},
                                        {"role", text(viewer->staff.role == Role::admin ? "administrator" : "moderator")},
                                        {"csrf", csrf}});
    }
    const std::string content = mstch::render(std::string(body_template), data);
    mstch::map page{{"title", title}, {"content", content}};
    if (viewer != nullptr) page.emplace("viewer", data.at("viewer"));
    page.emplace("at_inbox", section == Section::inbox);
    page.emplace("at_pins", section == Section::pins);
    page.emplace("at_signatures", section == Section::signatures);
    response.status = status;
    response.set_content(mstch::render(std::string(assets::web_layout_mustache()), page), "text/html; charset=utf-8");
    response.set_header("Cache-Control", "no-store");
  }

  void notice(Response& response, int status, const Viewer* viewer, const std::string& title, std::string_view message,
              std::string back = "") {
    mstch::map data{{"heading", title}, {"message", text(message)}};
    if (!back.empty()) data.emplace("back", back);
    render(response, status, assets::web_notice_mustache(), std::move(data), viewer, title);
  }

  void login_page(Response& response, int status, std::string_view error, const std::string& name) {
    mstch::map data{{"name", name}};
    if (!error.empty()) data.emplace("error", text(error));
    render(response, status, assets::web_login_mustache(), std::move(data), nullptr, "Logowanie");
  }

  void login_form(const Request& request, Response& response) {
    bool failed = false;
    if (viewer(request, response, failed)) return redirect(response, "/");
    if (failed) return;
    login_page(response, 200, "", "");
  }

  void login(const Request& request, Response& response) {
    const auto fields = form_fields(request);
    const std::string name = field(fields, "name");
    const std::string password = field(fields, "password");
    const bool name_shaped = is_account_name(name);
    if (!name_shaped || password.empty() || password.size() > MAX_PASSWORD_BYTES)
      return login_page(response, 401, BAD_LOGIN, name_shaped ? name : "");
    auto allowed = store_.begin_login(name, now(), options_.login_limit);
    if (!allowed) return fault(response, allowed.error());
    if (!*allowed) return login_page(response, 429, LOGIN_WAIT, name);
    auto account = store_.find_staff(name);
    if (!account) return fault(response, account.error());
    // An unknown name costs the same hash as a known one, so timing does not tell them apart.
    const std::string& hash = *account ? (*account)->password_hash : dummy_hash();
    bool matches = false;
    {
      // Each check takes Argon2id's 64 MiB: a flood of logins waits here instead of
      // taking the memory of every worker thread at once.
      hashing_.acquire();
      matches = password_matches(hash, password);
      hashing_.release();
    }
    if (!*account || !matches) return login_page(response, 401, BAD_LOGIN, name);
    if (auto cleared = store_.login_succeeded(name); !cleared) return fault(response, cleared.error());
    const std::string session_id = random_secret();
    if (auto added = store_.add_session(secret_hash(session_id), (*account)->staff.id, now(), SESSION_IDLE_LIMIT_S); !added)
      return fault(response, added.error());
    response.set_header("Set-Cookie", session_cookie_value(session_id, options_.secure_cookies));
    redirect(response, "/");
  }

  static const std::string& dummy_hash() {
    static const std::string hash = hash_password(random_secret()).value_or("");
    return hash;
  }

  void logout_form(const Request& request, Response& response) {
    auto found = require_viewer(request, response);
    if (!found) return;
    notice(response, 200, &*found, "Wylogowanie", "Uzyj przycisku \"Wyloguj\" u gory strony.", "/");
  }

  void logout(const Request& request, Response& response) {
    const auto fields = form_fields(request);
    auto found = require_form(request, response, fields);
    if (!found) return;
    if (auto ended = store_.end_session(secret_hash(found->session_id)); !ended) return fault(response, ended.error());
    response.set_header("Set-Cookie", expired_session_cookie_value(options_.secure_cookies));
    redirect(response, "/login");
  }

  void inbox(const Request& request, Response& response) {
    auto found = require_viewer(request, response);
    if (!found) return;
    ReportQuery query;
    query.limit = INBOX_PAGE + 1;
    mstch::map data;
    std::string problem;
    const std::string player = request.get_param_value("gracz");
    const std::string verdict = request.get_param_value("werdykt");
    if (!player.empty()) {
      if (is_player_name(player)) {
        query.player = player;
      } else {
        problem = "Niepoprawna nazwa gracza: 1 do 32 znakow A-Z, a-z, 0-9 i _.";
      }
    }
    mstch::array verdicts;
    for (std::string_view name : {core::verdict::clean, core::verdict::suspicious, core::verdict::cheating}) {
      verdicts.push_back(mstch::map{{"value", text(name)}, {"label", text(core::verdict_label(name))},
                                    {"selected", verdict == name}});
      if (verdict == name) query.verdict = text(name);
    }
    if (auto before = parse_number(request.get_param_value("przed")); before && *before > 0) query.before = *before;
    mstch::array rows;
    bool more = false;
    if (problem.empty()) {
      auto listed = store_.list_reports(query);
      if (!listed) return fault(response, listed.error());
      more = listed->size() > INBOX_PAGE;
      if (more) listed->pop_back();
      for (const ReportRow& row : *listed) {
        rows.push_back(mstch::map{{"id", std::to_string(row.id)},
                                  {"player", row.player},
                                  {"pin", row.pin},
                                  {"received", time_node(row.received)},
                                  {"verdict", verdict_class(row.summary.verdict)},
                                  {"verdict_label", text(core::verdict_label(row.summary.verdict))},
                                  {"score", std::to_string(row.summary.score)},
                                  {"findings", std::to_string(row.summary.findings)},
                                  {"top_title", capped(row.summary.top_title)}});
      }
      if (more) {
        std::string next = fmt::format("/?przed={}", listed->back().id);
        if (query.player) next += "&gracz=" + *query.player;
        if (query.verdict) next += "&werdykt=" + *query.verdict;
        data.emplace("next", next);
      }
    }
    if (!problem.empty()) data.emplace("problem", problem);
    data.emplace("player", player);
    data.emplace("verdicts", verdicts);
    data.emplace("any_verdict", query.verdict.has_value() == false);
    data.emplace("has_rows", !rows.empty());
    data.emplace("rows", rows);
    data.emplace("paged", query.before.has_value());
    render(response, problem.empty() ? 200 : 400, assets::web_inbox_mustache(), std::move(data), &*found, "Raporty",
           Section::inbox);
  }

  // The indexed row of one report, or nothing when unknown.
  Result<std::optional<ReportRow>> find_row(std::int64_t id) {
    ReportQuery query;
    query.limit = 1;
    query.before = id + 1;
    auto rows = store_.list_reports(query);
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty() || rows->front().id != id) return std::nullopt;
    return rows->front();
  }

  void report_download(const Request& request, Response& response) {
    auto found = require_viewer(request, response);
    if (!found) return;
    const auto id = parse_number(request.matches[1].str());
    auto body = id ? store_.report_body(*id) : Result<std::optional<std::string>>(std::nullopt);
    if (!body) return fault(response, body.error());
    if (!*body) return notice(response, 404, &*found, "Nie znaleziono", "Nie ma raportu o tym numerze.", "/");
    response.set_content(std::move(**body), "application/json");
    response.set_header("Content-Disposition", fmt::format("attachment; filename=\"raport-{}.json\"", *id));
    response.set_header("Cache-Control", "no-store");
  }

  void report(const Request& request, Response& response) {
    auto found = require_viewer(request, response);
    if (!found) return;
    const auto id = parse_number(request.matches[1].str());
    auto row = id ? find_row(*id) : Result<std::optional<ReportRow>>(std::nullopt);
    if (!row) return fault(response, row.error());
    if (!*row) return notice(response, 404, &*found, "Nie znaleziono", "Nie ma raportu o tym numerze.", "/");
    auto body = store_.report_body(*id);
    if (!body) return fault(response, body.error());
    const Json json = Json::parse(body->value_or(""), nullptr, false);
    mstch::map data{{"id", std::to_string(*id)},
                    {"player", (*row)->player},
                    {"pin", (*row)->pin},
                    {"received", time_node((*row)->received)},
                    {"verdict", verdict_class((*row)->summary.verdict)},
                    {"verdict_label", text(core::verdict_label((*row)->summary.verdict))},
                    {"score", std::to_string((*row)->summary.score)},
                    {"findings_count", std::to_string((*row)->summary.findings)}};
    if (json.is_object()) {
      describe_report(json, data);
    } else {
      data.emplace("unreadable", true);
    }
    render(response, 200, assets::web_report_mustache(), std::move(data), &*found, fmt::format("Raport {}", *id),
           Section::inbox);
  }

  // What the report page shows of the uploaded document. Only members of the expected
  // types are used; members a newer scanner adds are shown as text where they belong.
  static void describe_report(const Json& json, mstch::map& data) {
    mstch::array machine;
    auto fact = [&](std::string label, std::string value) {
      machine.push_back(mstch::map{{"label", std::move(label)}, {"value", std::move(value)}});
    };
    if (json.contains("scanner_version")) fact("Wersja skanera", shown(json["scanner_version"]));
    if (json.contains("started") && json["started"].is_number_integer())
      fact("Poczatek skanu", local_time(json["started"].get<std::int64_t>()));
    if (const auto machine_json = json.find("machine"); machine_json != json.end() && machine_json->is_object()) {
      static const std::map<std::string, std::string> LABELS = {
          {"os", "System"}, {"uptime_s", "Czas pracy (s)"}, {"is_admin", "Uprawnienia administratora"},
          {"boot_time", "Uruchomienie systemu"}, {"logon_time", "Logowanie uzytkownika"},
          {"game_started", "Start gry"}};
      static const std::set<std::string> TIMES = {"boot_time", "logon_time", "game_started"};
      for (const auto& [key, value] : machine_json->items()) {
        auto label = LABELS.find(key);
        std::string shown_value = shown(value);
        if (TIMES.contains(key) && value.is_number_integer()) shown_value = local_time(value.get<std::int64_t>());
        if (key == "is_admin" && value.is_boolean()) shown_value = value.get<bool>() ? "tak" : "nie";
        fact(label != LABELS.end() ? label->second : capped(key), std::move(shown_value));
        if (machine.size() >= MAX_SHOWN_ROWS) break;
      }
    }
    data.emplace("machine", machine);

    // Findings grouped by severity (strongest first), then by category.
    std::map<std::pair<int, std::string>, mstch::array> groups;
    std::size_t total = 0;
    std::size_t shown_count = 0;
    if (const auto findings = json.find("findings"); findings != json.end() && findings->is_array()) {
      total = findings->size();
      for (const Json& finding : *findings) {
        if (shown_count >= MAX_SHOWN_FINDINGS) break;
        if (!finding.is_object()) continue;
        const auto severity = finding.contains("severity") && finding["severity"].is_string()
                                  ? core::severity_from_name(finding["severity"].get<std::string>())
                                  : std::nullopt;
        const core::Severity level = severity.value_or(core::Severity::info);
        const std::string category = finding.contains("category") ? shown(finding["category"]) : "";
        mstch::map item{{"severity", text(core::severity_name(level))},
                        {"severity_label", text(severity_label(level))},
                        {"title", finding.contains("title") ? shown(finding["title"]) : ""},
                        {"detail", finding.contains("detail") ? shown(finding["detail"]) : ""}};
        if (finding.contains("path")) item.emplace("path", shown(finding["path"]));
        if (finding.contains("time") && finding["time"].is_number_integer())
          item.emplace("time", time_node(finding["time"].get<std::int64_t>()));
        if (finding.contains("evidence")) item.emplace("evidence", shown(finding["evidence"]));
        if (finding.contains("session")) item.emplace("session", shown(finding["session"]));
        groups[{-static_cast<int>(level), category}].push_back(std::move(item));
        ++shown_count;
      }
    }
    mstch::array grouped;
    for (auto& [key, items] : groups) {
      const auto level = static_cast<core::Severity>(-key.first);
      grouped.push_back(mstch::map{{"severity", text(core::severity_name(level))},
                                   {"severity_label", text(severity_label(level))},
                                   {"category", key.second},
                                   {"count", std::to_string(items.size())},
                                   {"items", std::move(items)}});
    }
    data.emplace("groups", grouped);
    data.emplace("no_findings", grouped.empty());
    if (shown_count < total) data.emplace("findings_cut", fmt::format("Pokazano {} z {} znalezisk.", shown_count, total));

    mstch::array errors;
    if (const auto list = json.find("errors"); list != json.end() && list->is_array()) {
      for (const Json& error : *list) {
        if (errors.size() >= MAX_SHOWN_ROWS) break;
        errors.push_back(shown(error));
      }
    }
    data.emplace("errors", errors);
    data.emplace("has_errors", !errors.empty());

    mstch::array stats;
    mstch::array durations;
    if (json.contains("duration_ms"))
      durations.push_back(mstch::map{{"key", std::string("caly skan")}, {"value", shown(json["duration_ms"]) + " ms"}});
    if (const auto list = json.find("stats"); list != json.end() && list->is_object()) {
      for (const auto& [key, value] : list->items()) {
        if (stats.size() + durations.size() >= MAX_SHOWN_ROWS) break;
        if (key.ends_with("_ms")) {
          durations.push_back(mstch::map{{"key", capped(key)}, {"value", shown(value) + " ms"}});
        } else {
          stats.push_back(mstch::map{{"key", capped(key)}, {"value", shown(value)}});
        }
      }
    }
    data.emplace("stats", stats);
    data.emplace("has_stats", !stats.empty());
    data.emplace("durations", durations);
  }

  void pins_page(Response& response, int status, const Viewer& viewer, mstch::map data) {
    auto active = store_.active_pins(now());
    if (!active) return fault(response, active.error());
    mstch::array rows;
    for (const ActivePin& pin : *active) {
      rows.push_back(mstch::map{{"pin", pin.pin},
                                {"player", pin.player},
                                {"expires", time_node(pin.expires)},
                                {"issued_by", pin.issued_by}});
    }
    data.emplace("pins", rows);
    data.emplace("has_pins", !rows.empty());
    if (!data.contains("ttl")) data.emplace("ttl", std::to_string(PIN_TTL_DEFAULT_MINUTES));
    render(response, status, assets::web_pins_mustache(), std::move(data), &viewer, "PIN-y", Section::pins);
  }

  void pins(const Request& request, Response& response) {
    auto found = require_viewer(request, response);
    if (!found) return;
    pins_page(response, 200, *found, {});
  }

  void issue_pin(const Request& request, Response& response) {
    const auto fields = form_fields(request);
    auto found = require_form(request, response, fields);
    if (!found) return;
    const std::string player = field(fields, "player");
    const std::string ttl_text = field(fields, "ttl");
    const auto ttl = parse_number(ttl_text);
    mstch::map data{{"player", player}, {"ttl", ttl_text}};
    if (!is_player_name(player)) {
      data.emplace("error", std::string("Niepoprawna nazwa gracza: 1 do 32 znakow A-Z, a-z, 0-9 i _."));
      return pins_page(response, 400, *found, std::move(data));
    }
    if (!ttl || !is_valid_ttl_minutes(*ttl)) {
      data.emplace("error", std::string("Niepoprawny czas waznosci: od 1 do 1440 minut."));
      return pins_page(response, 400, *found, std::move(data));
    }
    auto issued = store_.issue_pin(player, *ttl * 60, now(), "staff:" + found->staff.name, options_.pin_source);
    if (!issued) return fault(response, issued.error());
    data.emplace("issued", mstch::map{{"pin", issued->pin}, {"player", issued->player}, {"expires", time_node(issued->expires)}});
    pins_page(response, 201, *found, std::move(data));
  }

  void revoke_pin(const Request& request, Response& response) {
    const auto fields = form_fields(request);
    auto found = require_form(request, response, fields);
    if (!found) return;
    const std::string pin = field(fields, "pin");
    if (is_pin_text(pin)) {
      if (auto revoked = store_.revoke_pin(pin, now()); !revoked) return fault(response, revoked.error());
    }
    redirect(response, "/piny");
  }

  void signatures_page(Response& response, int status, const Viewer& viewer, mstch::map data) {
    auto newest = store_.newest_signatures();
    if (!newest) return fault(response, newest.error());
    auto releases = store_.signature_releases();
    if (!releases) return fault(response, releases.error());
    const std::string_view current_text = *newest ? std::string_view(**newest) : signatures::builtin_signatures_text();
    auto current = signatures::parse_signatures(current_text);
    if (current) {
      data.emplace("current", mstch::map{{"version", std::to_string(current->version)},
                                         {"clients", std::to_string(current->clients.size())},
                                         {"builtin", !newest->has_value()}});
    }
    mstch::array history;
    for (const SignatureRelease& release : *releases) {
      history.push_back(mstch::map{{"version", std::to_string(release.version)},
                                   {"published", time_node(release.published)},
                                   {"published_by", release.published_by}});
    }
    data.emplace("history", history);
    data.emplace("has_history", !history.empty());
    data.emplace("may_publish", viewer.staff.role == Role::admin);
    render(response, status, assets::web_signatures_mustache(), std::move(data), &viewer, "Sygnatury", Section::signatures);
  }

  void signatures(const Request& request, Response& response) {
    auto found = require_viewer(request, response);
    if (!found) return;
    signatures_page(response, 200, *found, {});
  }

  void publish(const Request& request, Response& response) {
    const auto fields = form_fields(request);
    auto found = require_form(request, response, fields);
    if (!found) return;
    if (found->staff.role != Role::admin) return notice(response, 403, &*found, "Brak uprawnien", NO_RIGHT, "/sygnatury");
    const std::string document = field(fields, "dokument");
    auto fail = [&](int status, std::string text) {
      signatures_page(response, status, *found, mstch::map{{"error", capped(std::move(text))}});
    };
    if (document.size() > signatures::SIGNATURES_MAX_TEXT_BYTES) return fail(413, "Dokument sygnatur jest za duzy.");
    auto parsed = signatures::parse_signatures(std::string_view(document));
    if (!parsed) return fail(400, parsed.error());
    auto published = store_.publish_signatures(parsed->version, document, now(), "staff:" + found->staff.name);
    if (!published) return fault(response, published.error());
    if (*published == PublishOutcome::not_newer)
      return fail(409, fmt::format("Wersja {} nie jest wyzsza niz najnowsza opublikowana.", parsed->version));
    signatures_page(response, 200, *found,
                    mstch::map{{"published", fmt::format("Opublikowano wersje {}.", parsed->version)}});
  }

  Store& store_;
  PageOptions options_;
  std::counting_semaphore<MAX_PASSWORD_CHECKS> hashing_{MAX_PASSWORD_CHECKS};
};

}  // namespace

PageOptions default_page_options(bool secure_cookies) {
  const ApiOptions api = default_api_options();
  PageOptions options;
  options.clock = api.clock;
  options.pin_source = api.pin_source;
  options.report_fault = api.report_fault;
  options.secure_cookies = secure_cookies;
  return options;
}

void install_pages(httplib::Server& server, Store& store, PageOptions options) {
  const PageOptions defaults = default_page_options(options.secure_cookies);
  if (!options.clock) options.clock = defaults.clock;
  if (!options.pin_source) options.pin_source = defaults.pin_source;
  Pages::install(std::make_shared<Pages>(store, std::move(options)), server);
}

void install_security_headers(httplib::Server& server) {
  server.set_post_routing_handler([](const Request&, Response& response) {
    response.set_header("Content-Security-Policy", std::string(CONTENT_SECURITY_POLICY));
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Referrer-Policy", "same-origin");
  });
}

}  // namespace corvid::server
