// A stand-in for a running game, for the whole-run tests of the process step. Started
// with a client marker (--gameDir) it keeps cheat texts in its memory (ASCII and UTF-16)
// and, on Windows, loads a library from its temporary folder; started without it, it
// only waits, so that copies under other names (Wurst-Client.exe, ccleaner.exe) show up
// in the process list. It says "ready" once set up and then waits to be stopped.
#include <chrono>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace {

// Kept reachable through a volatile pointer, so the texts stay in the image.
const char ASCII_TEXTS[] = "...net.wurstclient.hacks...module/combat/...ClickGui.class...";
const char16_t UTF16_TEXT[] = u"..Meteordevelopment/MeteorClient..";
const char* volatile g_ascii = ASCII_TEXTS;
const char16_t* volatile g_utf16 = UTF16_TEXT;

bool has_arg(int argc, char** argv, std::string_view wanted) {
  for (int i = 1; i < argc; ++i)
    if (wanted == argv[i]) return true;
  return false;
}

// "--commit-mib N": that much memory, written through, so a benchmark has a large game.
std::size_t committed_mib(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "--commit-mib") return std::stoul(argv[i + 1]);
  return 0;
}

// Mixed contents: pseudo-random bytes with runs of text, like a game's heap.
void fill_mixed(std::span<char> memory) {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  constexpr std::string_view CLASS_TEXT = "net/minecraft/client/renderer/entity/PlayerRenderer.class ";
  for (std::size_t i = 0; i < memory.size();) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    if ((state & 7) == 0 && i + CLASS_TEXT.size() <= memory.size()) {
      std::memcpy(memory.data() + i, CLASS_TEXT.data(), CLASS_TEXT.size());
      i += CLASS_TEXT.size();
    } else {
      std::memcpy(memory.data() + i, &state, std::min<std::size_t>(8, memory.size() - i));
      i += 8;
    }
  }
}

// The memory in pieces of 128 MiB, each followed by an inaccessible page, so that it shows
// as separate regions the way a game's heap does (one huge region would be cut at the
// per-region limit).
void commit_memory(std::size_t mib) {
  if (mib == 0) return;
  constexpr std::size_t PIECE = std::size_t{128} << 20;
  constexpr std::size_t GUARD = 65536;
  const std::size_t pieces = (mib + 127) / 128;
#ifdef _WIN32
  for (std::size_t i = 0; i < pieces; ++i) {
    auto* piece = static_cast<char*>(VirtualAlloc(nullptr, PIECE, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (piece != nullptr) fill_mixed({piece, PIECE});
  }
#else
  auto* base = static_cast<char*>(
      mmap(nullptr, pieces * (PIECE + GUARD), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (base == MAP_FAILED) return;
  for (std::size_t i = 0; i < pieces; ++i) {
    char* piece = base + i * (PIECE + GUARD);
    mprotect(piece + PIECE, GUARD, PROT_NONE);
    fill_mixed({piece, PIECE});
  }
#endif
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char> heap_copy;
  commit_memory(committed_mib(argc, argv));
  if (has_arg(argc, argv, "--gameDir")) {
    // A copy on the heap as well, where a loaded client's classes would live.
    heap_copy.assign(g_ascii, g_ascii + sizeof ASCII_TEXTS);
    heap_copy.insert(heap_copy.end(), reinterpret_cast<const char*>(g_utf16),
                     reinterpret_cast<const char*>(g_utf16) + sizeof UTF16_TEXT);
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
