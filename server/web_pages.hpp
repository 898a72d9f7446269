#pragma once
// The staff pages, served beside the API: log in and out, the inbox of reports, one
// report, PINs and signatures. Polish, usable without JavaScript (the script only adds
// a copy button and local times), rendered through mustache templates that escape
// every value, so nothing from a report or a form reaches the page as markup.
#include <cstdint>
#include <functional>
#include <string_view>

#include <httplib.h>

#include "server/store.hpp"

namespace corvid::server {

inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; frame-ancestors 'none'";

struct PageOptions {
  std::function<std::int64_t()> clock;  // Unix seconds
  PinSource pin_source;
  LoginLimit login_limit;
  bool secure_cookies = false;  // the server runs under TLS
  std::function<void(std::string_view)> report_fault;
};

// The options the program runs with: the system clock, random PINs, faults to stderr.
PageOptions default_page_options(bool secure_cookies);

void install_pages(httplib::Server& server, Store& store, PageOptions options);

// The security headers, on every answer of the server (pages, API and errors alike).
void install_security_headers(httplib::Server& server);

}  // namespace corvid::server
