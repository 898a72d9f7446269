// A stand-in for a running game, for the whole-run tests of the process step. Started
// with a client marker (--gameDir) it keeps cheat texts in its memory (ASCII and UTF-16)
// and, on Windows, loads a library from its temporary folder; started without it, it
// only waits, so that copies under other names (Wurst-Client.exe, ccleaner.exe) show up
// in the process list. It says "ready" once set up and then waits to be stopped.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

// Kept reachable through a volatile pointer, so the texts stay in the image.
const char kAsciiTexts[] = "...net.wurstclient.hacks...module/combat/...ClickGui.class...";
const char16_t kUtf16Text[] = u"..Meteordevelopment/MeteorClient..";
const char* volatile g_ascii = kAsciiTexts;
const char16_t* volatile g_utf16 = kUtf16Text;

bool has_arg(int argc, char** argv, std::string_view wanted) {
  for (int i = 1; i < argc; ++i)
    if (wanted == argv[i]) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char> heap_copy;
  if (has_arg(argc, argv, "--gameDir")) {
    // A copy on the heap as well, where a loaded client's classes would live.
    heap_copy.assign(g_ascii, g_ascii + sizeof kAsciiTexts);
    heap_copy.insert(heap_copy.end(), reinterpret_cast<const char*>(g_utf16),
                     reinterpret_cast<const char*>(g_utf16) + sizeof kUtf16Text);
#ifdef _WIN32
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) return 3;
    const std::wstring dll = std::wstring(temp, length) + L"corvid-test-inject.dll";
    if (LoadLibraryW(dll.c_str()) == nullptr) {
      std::fprintf(stderr, "LoadLibraryW failed: %lu\n", GetLastError());
      return 4;
    }
#endif
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
