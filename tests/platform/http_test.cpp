#include "platform/http.hpp"

#include <gtest/gtest.h>

namespace corvid::platform {
namespace {

TEST(HttpErrorText, UrlKindDetailAndSystemText) {
  EXPECT_EQ(describe_http_error({"http://a/x", HttpErrorKind::dns_failed, {}, {}}), "http://a/x: Dns Failed");
  EXPECT_EQ(describe_http_error({"http://a/x", HttpErrorKind::connection_failed, "timeout", "Operation timed out"}),
            "http://a/x: Connection Failed: timeout: Operation timed out");
  EXPECT_EQ(describe_http_error({"u", HttpErrorKind::network_error, {}, "bez\xFF"}), "u: Network Error: bez\xEF\xBF\xBD");
}

TEST(Redirects, LocationFormsResolveAgainstTheCurrentUrl) {
  struct Case {
    const char* base;
    const char* location;
    const char* expected;
  };
  const Case cases[] = {
      {"http://h:81/a/b?pin=1", "https://other/x", "https://other/x"},
      {"https://h/a/b", "//cdn/x", "https://cdn/x"},
      {"http://h:81/a/b?pin=1", "/root?q", "http://h:81/root?q"},
      {"http://h:81/a/b?pin=1", "c/d", "http://h:81/a/c/d"},
      {"http://h", "x", "http://h/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(resolve_redirect(c.base, c.location), c.expected);
  }
}

TEST(UrlCheck, BadUrlsAndForeignSchemesAreToldApart) {
  struct Case {
    const char* url;
    std::optional<HttpErrorKind> kind;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/api/ac/signatures", std::nullopt},
      {"HTTPS://ac.corvidsmp.pl/api/ac/report?pin=123456", std::nullopt},
      {"http://[::1]:80/x", std::nullopt},
      {"http://user@host/x", std::nullopt},
      {"ftp://host/x", HttpErrorKind::unknown_scheme},
      {"file:///etc/passwd", HttpErrorKind::unknown_scheme},
      {"/api/ac/signatures", HttpErrorKind::bad_url},
      {"http://[::1/x", HttpErrorKind::bad_url},
      {"http:///x", HttpErrorKind::bad_url},
      {"http://host:99999/x", HttpErrorKind::bad_url},
      {"http://host:8a/x", HttpErrorKind::bad_url},
      {"http://ho st/x", HttpErrorKind::bad_url},
      {"ht tp://host/x", HttpErrorKind::bad_url},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto error = check_url(c.url);
    EXPECT_EQ(error.has_value(), c.kind.has_value());
    if (error && c.kind) {
      EXPECT_EQ(error->kind, *c.kind);
    }
  }
}

}  // namespace
}  // namespace corvid::platform
