#include <fmt/format.h>
#include <mutex>

#include "platform/crash_support.hpp"
#include "platform/win32/win.hpp"
// After windows.h, which it needs.
#include <dbghelp.h>

namespace corvid::platform {
namespace {

FaultCallback g_on_fault = nullptr;
constexpr int MAX_FRAMES = 64;

std::string describe_frame(int index, DWORD64 address) {
  std::string module_part = "?";
  HMODULE module = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(address), &module)) {
    wchar_t name[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(module, name, MAX_PATH);
    std::wstring_view path(name, length);
    const auto slash = path.find_last_of(L"\\/");
    if (slash != std::wstring_view::npos) path.remove_prefix(slash + 1);
    module_part = fmt::format("{}+0x{:x}", win32::narrow(path), address - reinterpret_cast<DWORD64>(module));
  }
  // Names come from whatever symbols dbghelp can find; a stripped exe gives none.
  alignas(SYMBOL_INFOW) char storage[sizeof(SYMBOL_INFOW) + 256 * sizeof(wchar_t)] = {};
  auto* symbol = reinterpret_cast<SYMBOL_INFOW*>(storage);
  symbol->SizeOfStruct = sizeof(SYMBOL_INFOW);
  symbol->MaxNameLen = 255;
  DWORD64 displacement = 0;
  std::string function;
  if (SymFromAddrW(GetCurrentProcess(), address, &displacement, symbol)) {
    function = fmt::format(" {}+0x{:x}", win32::narrow(std::wstring_view(symbol->Name, symbol->NameLen)), displacement);
  }
  return fmt::format("  #{} 0x{:016x} {}{}\n", index, address, module_part, function);
}

void init_symbols() {
  static std::once_flag once;
  std::call_once(once, [] {
    SymSetOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS);
    SymInitializeW(GetCurrentProcess(), nullptr, TRUE);
  });
}

// Walks the faulting thread's stack from the context the exception was raised in.
std::string trace_from_context(CONTEXT context) {
  init_symbols();
  std::string out;
  for (int index = 0; index < MAX_FRAMES && context.Rip != 0; ++index) {
    out += describe_frame(index, context.Rip);
    DWORD64 image_base = 0;
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &image_base, nullptr);
    if (function == nullptr) {
      // A leaf function: the return address is at the top of the stack.
      if (context.Rsp == 0) break;
      context.Rip = *reinterpret_cast<DWORD64*>(context.Rsp);
      context.Rsp += 8;
      continue;
    }
    void* handler_data = nullptr;
    DWORD64 establisher = 0;
    RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, context.Rip, function, &context, &handler_data, &establisher,
                     nullptr);
  }
  return out;
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
  if (g_on_fault != nullptr && info != nullptr && info->ExceptionRecord != nullptr) {
    const EXCEPTION_RECORD& record = *info->ExceptionRecord;
    const std::string description = fmt::format("Nieobsluzony wyjatek 0x{:08X} pod adresem {}",
                                                static_cast<unsigned>(record.ExceptionCode), record.ExceptionAddress);
    const std::string trace = info->ContextRecord != nullptr ? trace_from_context(*info->ContextRecord) : stack_trace();
    g_on_fault(description, trace);
  }
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void install_fault_hooks(FaultCallback on_fault) {
  g_on_fault = on_fault;
  SetUnhandledExceptionFilter(on_unhandled_exception);
}

std::string stack_trace() {
  init_symbols();
  void* frames[MAX_FRAMES];
  const USHORT count = RtlCaptureStackBackTrace(0, MAX_FRAMES, frames, nullptr);
  std::string out;
  for (USHORT i = 0; i < count && frames[i] != nullptr; ++i) {
    out += describe_frame(i, reinterpret_cast<DWORD64>(frames[i]));
  }
  return out;
}

}  // namespace corvid::platform
