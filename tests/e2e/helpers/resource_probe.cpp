// Test-only: what Windows itself reads from an exe's resources, as one JSON object on
// stdout: the version strings (through GetFileVersionInfoW, as Explorer's Properties
// do), the embedded manifest (FindResourceW with RT_MANIFEST) and the icon Explorer
// would show (ExtractIconExW), compared with the window's own drawing.
//
// Usage: resource_probe EXE
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gui/icon.hpp"

namespace {

std::string utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string version_fields(const std::wstring& exe) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  if (size == 0) return "\"version\": null";
  std::vector<char> block(size);
  if (!GetFileVersionInfoW(exe.c_str(), 0, size, block.data())) return "\"version\": null";
  std::string out = "\"version\": {";
  void* value = nullptr;
  UINT length = 0;
  if (VerQueryValueW(block.data(), L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    char numbers[128];
    std::snprintf(numbers, sizeof numbers, "\"fixed_file\": \"%lu.%lu.%lu.%lu\", \"fixed_product\": \"%lu.%lu.%lu.%lu\", ",
                  HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                  LOWORD(fixed->dwFileVersionLS), HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
                  HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
    out += numbers;
  }
  // The strings live under the first language and code page the file lists.
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) || length < 4)
    return out + "\"translation\": null}";
  const auto* translation = static_cast<const WORD*>(value);
  wchar_t prefix[64];
  std::swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
  char language[16];
  std::snprintf(language, sizeof language, "%04x%04x", translation[0], translation[1]);
  out += "\"translation\": " + json_string(language);
  for (const wchar_t* name : {L"ProductName", L"CompanyName", L"FileDescription", L"ProductVersion", L"FileVersion",
                              L"OriginalFilename"}) {
    const std::wstring path = std::wstring(prefix) + name;
    if (VerQueryValueW(block.data(), path.c_str(), &value, &length) && length > 0) {
      std::wstring_view text(static_cast<const wchar_t*>(value), length);
      while (!text.empty() && text.back() == L'\0') text.remove_suffix(1);
      out += ", " + json_string(utf8(name)) + ": " + json_string(utf8(text));
    }
  }
  return out + "}";
}

std::string manifest_field(const std::wstring& exe) {
  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return "\"manifest\": null";
  std::string text;
  bool found = false;
  if (HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */)) {
    if (HGLOBAL loaded = LoadResource(module, resource)) {
      const auto* bytes = static_cast<const char*>(LockResource(loaded));
      if (bytes != nullptr) {
        text.assign(bytes, SizeofResource(module, resource));
        found = true;
      }
    }
  }
  FreeLibrary(module);
  return found ? "\"manifest\": " + json_string(text) : "\"manifest\": null";
}

// The large icon as ExtractIconExW gives it, read back as RGBA, against make_icon().
std::string icon_field(const std::wstring& exe) {
  const UINT count = ExtractIconExW(exe.c_str(), -1, nullptr, nullptr, 0);
  std::string out = "\"icon\": {\"count\": " + std::to_string(count);
  HICON large = nullptr;
  if (count == 0 || ExtractIconExW(exe.c_str(), 0, &large, nullptr, 1) == 0 || large == nullptr) return out + "}";
  ICONINFO info{};
  if (!GetIconInfo(large, &info)) {
    DestroyIcon(large);
    return out + "}";
  }
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  const int width = bitmap.bmWidth, height = bitmap.bmHeight;
  BITMAPINFO request{};
  request.bmiHeader.biSize = sizeof request.bmiHeader;
  request.bmiHeader.biWidth = width;
  request.bmiHeader.biHeight = -height;  // rows from the top
  request.bmiHeader.biPlanes = 1;
  request.bmiHeader.biBitCount = 32;
  request.bmiHeader.biCompression = BI_RGB;
  std::vector<unsigned char> bgra(static_cast<std::size_t>(width) * height * 4);
  HDC screen = GetDC(nullptr);
  const int rows = GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(height), bgra.data(), &request, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(large);
  out += ", \"width\": " + std::to_string(width) + ", \"height\": " + std::to_string(height);
  const corvid::gui::Image drawing = corvid::gui::make_icon();
  if (rows != height || width != drawing.width || height != drawing.height) return out + "}";
  int differing = 0;
  std::string first_difference = "null";
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned char* got = &bgra[(static_cast<std::size_t>(y) * width + x) * 4];
      const auto want = drawing.pixel(x, y);
      if (got[2] != want[0] || got[1] != want[1] || got[0] != want[2] || got[3] != want[3]) {
        if (differing++ == 0) {
          char where[160];
          std::snprintf(where, sizeof where, "\"%d,%d: %d %d %d %d, drawn %d %d %d %d\"", x, y, got[2], got[1], got[0],
                        got[3], want[0], want[1], want[2], want[3]);
          first_difference = where;
        }
      }
    }
  }
  return out + ", \"differing_pixels\": " + std::to_string(differing) + ", \"first_difference\": " + first_difference +
         "}";
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc != 2) {
    std::fputs("usage: resource_probe EXE\n", stderr);
    return 2;
  }
  const std::wstring exe = argv[1];
  const std::string json =
      "{" + version_fields(exe) + ", " + manifest_field(exe) + ", " + icon_field(exe) + "}\n";
  std::fwrite(json.data(), 1, json.size(), stdout);
  return 0;
}
