#pragma once
// One entry point per parser of outside bytes. libFuzzer drives each through its own
// program (main.cpp); the unit tests feed the same functions the inputs that once broke
// them (tests/fuzz/regressions/<name>/). Each returns normally on any input; a fault is a
// crash, a sanitizer report or a failed invariant (abort).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

namespace corvid::fuzz {

using Input = std::span<const std::uint8_t>;
using Target = void (*)(Input);

struct NamedTarget {
  std::string_view name;
  Target run;
};

void json(Input);        // signature mapping, upload answer, any JSON value
void jar(Input);         // jar inspection of an in-memory zip, nested jars included
void png(Input);         // the texture check
void mclog(Input);       // gzip (through a file, as the step reads it) and log matching
void prefetch(Input);    // Xpress Huffman, then SCCA
void recycle(Input);     // $I files and their judgement
void usn(Input);         // change-journal read answers and raw streams through the judge
void eventxml(Input);    // rendered event XML
void registry(Input);    // the registry value decoders
void proc(Input);        // /proc maps and command-line agents
void options(Input);     // the command-line options
void url(Input);         // URL checks and redirects
void text(Input);        // lenient UTF-8/UTF-16 decoding with lower-casing
void memsearch(Input);   // every search kernel against a plain comparison

inline constexpr NamedTarget TARGETS[] = {
    {"json", json},         {"jar", jar},           {"png", png},     {"mclog", mclog},
    {"prefetch", prefetch}, {"recycle", recycle},   {"usn", usn},     {"eventxml", eventxml},
    {"registry", registry}, {"proc", proc},         {"options", options}, {"url", url},
    {"text", text},         {"memsearch", memsearch},
};

// Stops the run loudly when an invariant fails: libFuzzer saves the input.
[[noreturn]] inline void invariant_failed(const char* what) {
  std::fprintf(stderr, "invariant failed: %s\n", what);
  std::abort();
}
inline void require(bool holds, const char* what) {
  if (!holds) invariant_failed(what);
}

}  // namespace corvid::fuzz
