// The ntdll routines are looked up by name on every call: they are absent before
// Windows 8 and in Wine, and their absence is an answer the caller reports, not a fault.
#include <algorithm>
#include <vector>

#include "platform/win32/win.hpp"
#include "platform/xpress.hpp"

namespace corvid::platform {
namespace {

constexpr USHORT FORMAT_XPRESS_HUFFMAN = 4;  // COMPRESSION_FORMAT_XPRESS_HUFF
constexpr ULONG MIN_WORKSPACE_BYTES = 16;

using RtlDecompressBufferExFn = LONG(WINAPI*)(USHORT format, PUCHAR out, ULONG out_size, PUCHAR in, ULONG in_size,
                                              PULONG final_size, PVOID workspace);
using RtlGetCompressionWorkSpaceSizeFn = LONG(WINAPI*)(USHORT format, PULONG workspace_size,
                                                       PULONG fragment_workspace_size);

template <typename Fn>
Fn ntdll_procedure(const char* name) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
}

class NtdllXpress final : public XpressHuffman {
 public:
  std::expected<std::size_t, std::string> decompress(std::span<const std::uint8_t> payload,
                                                     std::span<std::uint8_t> out) const override {
    const auto decompress_ex = ntdll_procedure<RtlDecompressBufferExFn>("RtlDecompressBufferEx");
    if (decompress_ex == nullptr) return std::unexpected(std::string("brak RtlDecompressBufferEx w ntdll"));
    const auto workspace_size_of = ntdll_procedure<RtlGetCompressionWorkSpaceSizeFn>("RtlGetCompressionWorkSpaceSize");
    if (workspace_size_of == nullptr)
      return std::unexpected(std::string("brak RtlGetCompressionWorkSpaceSize w ntdll"));

    ULONG workspace_size = 0;
    ULONG fragment_size = 0;
    const LONG sizing = workspace_size_of(FORMAT_XPRESS_HUFFMAN, &workspace_size, &fragment_size);
    if (sizing < 0) return std::unexpected(ntstatus_text("RtlGetCompressionWorkSpaceSize", static_cast<std::uint32_t>(sizing)));

    std::vector<std::uint8_t> workspace(std::max(workspace_size, MIN_WORKSPACE_BYTES), 0);
    ULONG final_size = 0;
    const LONG status =
        decompress_ex(FORMAT_XPRESS_HUFFMAN, out.data(), static_cast<ULONG>(out.size()),
                      const_cast<PUCHAR>(payload.data()), static_cast<ULONG>(payload.size()), &final_size, workspace.data());
    if (status < 0) return std::unexpected(ntstatus_text("RtlDecompressBufferEx", static_cast<std::uint32_t>(status)));
    return static_cast<std::size_t>(final_size);
  }
};

}  // namespace

const XpressHuffman& real_xpress_huffman() {
  static const NtdllXpress xpress;
  return xpress;
}

}  // namespace corvid::platform
