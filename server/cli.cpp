#include "server/cli.hpp"

#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/http_api.hpp"
#include "server/http_server.hpp"
#include "server/pins.hpp"
#include "server/secrets.hpp"
#include "server/store.hpp"
#include "server/web_pages.hpp"

namespace corvid::server {
namespace {

constexpr std::string_view USAGE_TEXT =
    "Uzycie: corvidac-server [--database URL] POLECENIE\n"
    "  serve [--listen HOST:PORT] [--tls-cert PLIK --tls-key PLIK] [--request-timeout SEKUNDY]\n"
    "  staff add NAZWA [--role admin|moderator]      (haslo: jedna linia na stdin)\n"
    "  token add NAZWA --scope pins|staff            (wypisuje nowy token jeden raz)\n"
    "  pin issue GRACZ [--ttl MINUTY]                (wypisuje nowy 6-cyfrowy PIN)\n"
    "Baza: sqlite:SCIEZKA (domyslnie sqlite:corvidac-server.db) albo postgresql://...;\n"
    "zmienna CORVIDAC_SERVER_DATABASE ustawia to samo.\n";

constexpr std::size_t MIN_PASSWORD_BYTES = 8;

struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
  bool help = false;
};

// The options each command accepts, all of them taking a value.
const std::map<std::string, std::vector<std::string>> COMMAND_OPTIONS = {
    {"serve", {"--listen", "--tls-cert", "--tls-key", "--request-timeout"}},
    {"staff", {"--role"}},
    {"token", {"--scope"}},
    {"pin", {"--ttl"}},
};

Result<Args> parse_args(std::span<const std::string_view> args) {
  Args parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      continue;
    }
    if (!arg.starts_with("--")) {
      parsed.positional.emplace_back(arg);
      continue;
    }
    std::string name(arg);
    std::string value;
    if (const std::size_t equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    } else {
      if (i + 1 >= args.size()) return std::unexpected(fmt::format("brak wartosci opcji {}", name));
      value = std::string(args[++i]);
    }
    if (parsed.options.contains(name)) return std::unexpected(fmt::format("opcja {} podana dwa razy", name));
    parsed.options.emplace(std::move(name), std::move(value));
  }
  return parsed;
}

Result<void> check_options(const Args& args, const std::string& command) {
  const auto& allowed = COMMAND_OPTIONS.at(command);
  for (const auto& [name, value] : args.options) {
    if (name == "--database") continue;
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end())
      return std::unexpected(fmt::format("nieznana opcja {} polecenia {}", name, command));
  }
  return {};
}

std::optional<std::string> option(const Args& args, const std::string& name) {
  auto found = args.options.find(name);
  if (found == args.options.end()) return std::nullopt;
  return found->second;
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct ListenAddress {
  std::string host;
  int port = 0;
};

Result<ListenAddress> parse_listen(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected(fmt::format("niepoprawny adres --listen `{}`: oczekiwano HOST:PORT", text));
  std::string host(text.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const auto port = parse_integer(text.substr(colon + 1));
  if (host.empty() || !port || *port < 0 || *port > 65535)
    return std::unexpected(fmt::format("niepoprawny adres --listen `{}`: oczekiwano HOST:PORT", text));
  return ListenAddress{host, static_cast<int>(*port)};
}

Result<std::unique_ptr<Store>> open_and_migrate(const std::string& url) {
  if (auto ok = init_secrets(); !ok) return std::unexpected(ok.error());
  auto store = open_store(url);
  if (!store) return std::unexpected(store.error());
  if (auto ok = (*store)->migrate(); !ok) return std::unexpected(ok.error());
  return store;
}

// Reads one line without echoing it when it comes from a terminal.
Result<std::string> read_password(CliIo& io, const std::string& name) {
  std::optional<termios> saved;
  if (io.stdin_is_terminal) {
    io.err << "Haslo dla " << name << ": " << std::flush;
    termios quiet{};
    if (tcgetattr(STDIN_FILENO, &quiet) == 0) {
      saved = quiet;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
  }
  std::string password;
  const bool got = static_cast<bool>(std::getline(io.in, password));
  if (saved) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &*saved);
    io.err << "\n";
  }
  if (!got) return std::unexpected(std::string("brak hasla na wejsciu"));
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.size() < MIN_PASSWORD_BYTES)
    return std::unexpected(fmt::format("haslo musi miec co najmniej {} znakow", MIN_PASSWORD_BYTES));
  return password;
}

Result<void> staff_add(const Args& args, const std::string& url, CliIo& io) {
  if (args.positional.size() != 3) return std::unexpected(std::string("uzycie: staff add NAZWA [--role admin|moderator]"));
  const std::string& name = args.positional[2];
  if (!is_account_name(name)) return std::unexpected(fmt::format("niepoprawna nazwa konta `{}`: 1 do 32 znakow A-Z, a-z, 0-9, _ . -", name));
  const std::string role_text = option(args, "--role").value_or("moderator");
  const auto role = role_from_name(role_text);
  if (!role) return std::unexpected(fmt::format("niepoprawna rola `{}`: admin albo moderator", role_text));
  auto store = open_and_migrate(url);
  if (!store) return std::unexpected(store.error());
  auto password = read_password(io, name);
  if (!password) return std::unexpected(password.error());
  auto hash = hash_password(*password);
  if (!hash) return std::unexpected(hash.error());
  if (auto ok = (*store)->add_staff(name, *role, *hash, unix_now()); !ok) return ok;
  io.out << fmt::format("Dodano konto {} ({}).\n", name, role_name(*role));
  return {};
}

Result<void> token_add(const Args& args, const std::string& url, CliIo& io) {
  if (args.positional.size() != 3) return std::unexpected(std::string("uzycie: token add NAZWA --scope pins|staff"));
  const std::string& name = args.positional[2];
  if (!is_account_name(name)) return std::unexpected(fmt::format("niepoprawna nazwa tokenu `{}`: 1 do 32 znakow A-Z, a-z, 0-9, _ . -", name));
  const auto scope_text = option(args, "--scope");
  if (!scope_text) return std::unexpected(std::string("podaj --scope pins albo --scope staff"));
  const auto scope = scope_from_name(*scope_text);
  if (!scope) return std::unexpected(fmt::format("niepoprawny zakres `{}`: pins albo staff", *scope_text));
  auto store = open_and_migrate(url);
  if (!store) return std::unexpected(store.error());
  const std::string token = random_secret();
  if (auto ok = (*store)->add_token(name, secret_hash(token), *scope, unix_now()); !ok) return ok;
  io.out << token << "\n";
  io.err << "Zapisz ten token teraz: serwer trzyma tylko jego skrot i nie pokaze go ponownie.\n";
  return {};
}

Result<void> pin_issue(const Args& args, const std::string& url, CliIo& io) {
  if (args.positional.size() != 3) return std::unexpected(std::string("uzycie: pin issue GRACZ [--ttl MINUTY]"));
  const std::string& player = args.positional[2];
  if (!is_player_name(player)) return std::unexpected(fmt::format("niepoprawna nazwa gracza `{}`: 1 do 32 znakow A-Z, a-z, 0-9 i _", player));
  std::int64_t ttl_minutes = PIN_TTL_DEFAULT_MINUTES;
  if (auto ttl_text = option(args, "--ttl")) {
    auto ttl = parse_integer(*ttl_text);
    if (!ttl || !is_valid_ttl_minutes(*ttl)) return std::unexpected(fmt::format("niepoprawny --ttl `{}`: od 1 do 1440 minut", *ttl_text));
    ttl_minutes = *ttl;
  }
  auto store = open_and_migrate(url);
  if (!store) return std::unexpected(store.error());
  auto issued = (*store)->issue_pin(player, ttl_minutes * 60, unix_now(), "cli", random_pin);
  if (!issued) return std::unexpected(issued.error());
  io.out << issued->pin << "\n";
  return {};
}

// Request lines go to stdout whole, one at a time, even from many threads.
void log_line(std::string_view line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

Result<void> serve(const Args& args, const std::string& url, CliIo& io) {
  if (args.positional.size() != 1) return std::unexpected(std::string("serve nie przyjmuje argumentow poza opcjami"));
  auto listen = parse_listen(option(args, "--listen").value_or("127.0.0.1:8080"));
  if (!listen) return std::unexpected(listen.error());
  const auto certificate = option(args, "--tls-cert");
  const auto key = option(args, "--tls-key");
  if (certificate.has_value() != key.has_value()) return std::unexpected(std::string("HTTPS wymaga obu opcji: --tls-cert i --tls-key"));
  ServerLimits limits;
  if (auto timeout_text = option(args, "--request-timeout")) {
    auto timeout = parse_integer(*timeout_text);
    if (!timeout || *timeout < 1 || *timeout > 3600)
      return std::unexpected(fmt::format("niepoprawny --request-timeout `{}`: od 1 do 3600 sekund", *timeout_text));
    limits.request_deadline = std::chrono::seconds(*timeout);
  }

  // SIGINT and SIGTERM are taken by one thread that stops the server; every other thread
  // (started after this) has them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  auto store = open_and_migrate(url);
  if (!store) return std::unexpected(store.error());
  HttpServer server(limits, log_line);
  if (certificate) {
    if (auto ok = server.use_tls(*certificate, *key); !ok) return ok;
  }
  auto sessions = store_sessions(**store, default_api_options().clock);
  install_routes(server.routes(), **store, *sessions, default_api_options());
  install_pages(server.routes(), **store, default_page_options(server.uses_tls()));
  install_security_headers(server.routes());
  auto port = server.bind(listen->host, listen->port);
  if (!port) return std::unexpected(port.error());

  std::atomic<bool> listening_done{false};
  std::thread stopper([&] {
    int received = 0;
    sigwait(&stop_signals, &received);
    if (listening_done) return;
    log_line(fmt::format("corvidac-server: sygnal {}, koncze obsluge rozpoczetych zadan", received == SIGINT ? "SIGINT" : "SIGTERM"));
    // stop() only takes once the server listens; a signal right at the start waits for that.
    while (!listening_done) {
      server.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  const bool ipv6 = listen->host.find(':') != std::string::npos;
  log_line(fmt::format("corvidac-server: nasluchuje na {}://{}{}{}:{} (baza: {})", server.uses_tls() ? "https" : "http",
                       ipv6 ? "[" : "", listen->host, ipv6 ? "]" : "", *port, masked_database_url(url)));
  server.listen();
  listening_done = true;
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  log_line("corvidac-server: zatrzymany");
  (void)io;
  return {};
}

}  // namespace

int run_cli(std::span<const std::string_view> args, CliIo io) {
  auto parsed = parse_args(args);
  auto fail = [&](const std::string& text) {
    io.err << "corvidac-server: " << text << "\n";
    return 1;
  };
  if (!parsed) return fail(parsed.error());
  if (parsed->help) {
    io.out << USAGE_TEXT;
    return 0;
  }
  if (parsed->positional.empty()) {
    io.err << USAGE_TEXT;
    return 1;
  }
  const std::string& command = parsed->positional[0];
  if (!COMMAND_OPTIONS.contains(command)) return fail(fmt::format("nieznane polecenie `{}`", command));
  if (auto ok = check_options(*parsed, command); !ok) return fail(ok.error());

  std::string url(DEFAULT_DATABASE_URL);
  if (const char* from_env = io.getenv ? io.getenv(DATABASE_ENV.data()) : nullptr; from_env != nullptr && *from_env != '\0')
    url = from_env;
  if (auto from_option = option(*parsed, "--database")) url = *from_option;

  const std::string sub = parsed->positional.size() > 1 ? parsed->positional[1] : "";
  Result<void> done;
  if (command == "serve") {
    done = serve(*parsed, url, io);
  } else if (command == "staff" && sub == "add") {
    done = staff_add(*parsed, url, io);
  } else if (command == "token" && sub == "add") {
    done = token_add(*parsed, url, io);
  } else if (command == "pin" && sub == "issue") {
    done = pin_issue(*parsed, url, io);
  } else {
    return fail(fmt::format("nieznane polecenie `{}{}{}`", command, sub.empty() ? "" : " ", sub));
  }
  if (!done) return fail(done.error());
  return 0;
}

}  // namespace corvid::server
