#pragma once
// Shared pieces of the corvidac-dump subcommands. Each subcommand prints one JSON object
// on success (exit 0), or the exact error text on stderr (exit 1).
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvid::dump {

using Json = nlohmann::ordered_json;

// A subcommand gets the arguments after its own name.
using Subcommand = int (*)(std::span<const std::string> args);

std::optional<std::string> read_file(const std::string& path_utf8);
void write_out(std::FILE* stream, const std::string& text);
// Prints the object on stdout and returns 0.
int print_json(const Json& json);
// Prints the text and a line feed on stderr and returns 1.
int print_error(const std::string& text);

// A file of rendered event XML as text: UTF-8, or UTF-16 with its byte order mark.
std::optional<std::string> read_event_xml(const std::string& path_utf8);
// Every <Event> element of the text, in order.
std::vector<std::string_view> split_events(std::string_view text);

int dump_signatures(std::span<const std::string> args);
int dump_memscan(std::span<const std::string> args);
int dump_jar(std::span<const std::string> args);
int dump_png(std::span<const std::string> args);
int dump_mclog(std::span<const std::string> args);
int dump_recycle(std::span<const std::string> args);
int dump_usn(std::span<const std::string> args);
int dump_eventxml(std::span<const std::string> args);
int dump_prefetch(std::span<const std::string> args);
int dump_tamperxml(std::span<const std::string> args);
int dump_services(std::span<const std::string> args);

}  // namespace corvid::dump
