// The program is built for the window subsystem, so a console run has to find or make
// its console. Output that is redirected to a pipe or file gets plain UTF-8 bytes; a
// real console gets UTF-16 so Polish letters show whatever the code page.
#include "platform/console.hpp"
#include "platform/win32/win.hpp"

namespace corvid::platform {
namespace {

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

bool usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

class Win32Console final : public Console {
 public:
  Win32Console(HANDLE output, HANDLE input) : output_(output), input_(input) {}

  void write(std::string_view utf8) override {
    if (!usable(output_) || utf8.empty()) return;
    if (is_console(output_)) {
      const std::wstring wide = win32::widen(utf8);
      std::size_t done = 0;
      while (done < wide.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
        if (!WriteConsoleW(output_, wide.data() + done, chunk, &written, nullptr) || written == 0) return;
        done += written;
      }
      return;
    }
    std::size_t done = 0;
    while (done < utf8.size()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(utf8.size() - done, 1 << 20));
      if (!WriteFile(output_, utf8.data() + done, chunk, &written, nullptr) || written == 0) return;
      done += written;
    }
  }

  void flush() override {
    // Console writes are unbuffered; a pipe or file gets every byte at WriteFile.
  }

  std::optional<std::string> read_line() override {
    if (!usable(input_)) return std::nullopt;
    if (is_console(input_)) return read_console_line();
    return read_file_line();
  }

 private:
  std::optional<std::string> read_console_line() {
    std::wstring line;
    for (;;) {
      wchar_t buffer[256];
      DWORD read = 0;
      if (!ReadConsoleW(input_, buffer, 256, &read, nullptr)) return line.empty() ? std::nullopt : finish(line);
      if (read == 0) return line.empty() ? std::nullopt : finish(line);
      line.append(buffer, read);
      if (line.find(L'\n') != std::wstring::npos) return finish(line);
    }
  }

  static std::optional<std::string> finish(std::wstring line) {
    const auto end = line.find(L'\n');
    if (end != std::wstring::npos) line.resize(end);
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    return win32::narrow(line);
  }

  std::optional<std::string> read_file_line() {
    std::string line;
    bool any = false;
    for (;;) {
      char byte = 0;
      DWORD read = 0;
      if (!ReadFile(input_, &byte, 1, &read, nullptr) || read == 0) break;
      any = true;
      if (byte == '\n') break;
      line.push_back(byte);
    }
    if (!any) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return core::sanitize_utf8(line);
  }

  HANDLE output_;
  HANDLE input_;
};

}  // namespace

std::unique_ptr<Console> open_console() {
  // Handles inherited from the parent (a redirected run) are kept as they are.
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) AllocConsole();
  if (!usable(output) || is_console(output)) {
    output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!usable(output)) {
      output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }
  }
  if (!usable(input) || is_console(input)) {
    input = GetStdHandle(STD_INPUT_HANDLE);
    if (!usable(input)) {
      input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    }
  }
  DWORD mode = 0;
  if (usable(output) && GetConsoleMode(output, &mode)) {
    SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
  return std::make_unique<Win32Console>(output, input);
}

}  // namespace corvid::platform
