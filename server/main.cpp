// corvidac-server: PINs, report intake and signature publishing for the staff.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

#include "server/cli.hpp"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return corvid::server::run_cli(args, {std::cin, std::cout, std::cerr, isatty(STDIN_FILENO) == 1,
                                        [](const char* name) { return std::getenv(name); }});
}
