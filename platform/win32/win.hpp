#pragma once
// Shared pieces of the Windows edge: the Windows headers, UTF-16 conversions and owners
// that close what was opened on every path.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "core/text.hpp"

namespace corvid::platform::win32 {

inline std::wstring widen(std::string_view utf8) {
  const std::u16string units = core::utf16_from_utf8(utf8);
  return std::wstring(units.begin(), units.end());
}

inline std::string narrow(std::wstring_view wide) {
  return core::utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

// Owns one system handle and closes it on every path out of the scope.
template <typename Handle, typename Close>
class Owned {
 public:
  Owned() = default;
  explicit Owned(Handle handle) : handle_(handle) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept : handle_(other.release()) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~Owned() { reset(); }

  Handle get() const { return handle_; }
  Handle* out() { return &handle_; }  // for calls that hand back a new handle
  bool valid() const { return Close::valid(handle_); }
  explicit operator bool() const { return valid(); }
  Handle release() {
    Handle h = handle_;
    handle_ = Handle{};
    return h;
  }
  void reset(Handle handle = Handle{}) {
    if (valid()) Close{}(handle_);
    handle_ = handle;
  }

 private:
  Handle handle_{};
};

struct CloseKernelHandle {
  static bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  void operator()(HANDLE h) const { CloseHandle(h); }
};
struct CloseRegKey {
  static bool valid(HKEY k) { return k != nullptr; }
  void operator()(HKEY k) const { RegCloseKey(k); }
};

using UniqueHandle = Owned<HANDLE, CloseKernelHandle>;
using RegKey = Owned<HKEY, CloseRegKey>;

// The system's text for an error number, without the trailing line break.
// `module` adds a module's own message table (WinHTTP's, for example) to the system's.
std::string system_message(DWORD code, HMODULE module = nullptr);

}  // namespace corvid::platform::win32
