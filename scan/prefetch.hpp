#pragma once
// The Prefetch step's rules over recorded answers: the tests and the real run share this,
// the real run handing in the Windows folder and our Xpress Huffman decoder.
#include <cstdint>
#include <string>

#include "core/records.hpp"
#include "platform/prefetch_folder.hpp"
#include "scan/xpress_huffman.hpp"

namespace corvid::scan {

struct ScanContext;

// "czas nieznany", "niedawno", "{} min temu", "{} h temu" or "{} dni temu".
std::string relative_age(std::int64_t now, std::optional<std::int64_t> last_run);

core::StepResult scan_prefetch_folder(const ScanContext& context, const platform::PrefetchFolder& folder,
                                      const XpressHuffman& xpress);

}  // namespace corvid::scan
