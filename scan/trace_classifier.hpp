#pragma once
// Paths that the registry remembers about programs and files, judged against the signature
// lists: known clients, trace cleaners, suspicious names. Traces of several sources that
// name the same file merge into one finding, so one program run shows up once.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records.hpp"
#include "platform/drives.hpp"
#include "scan/merge_table.hpp"
#include "scan/recorded_path.hpp"
#include "signatures/signatures.hpp"

namespace corvid::scan {

// A client trace younger than this keeps the client's full severity.
inline constexpr std::int64_t RECENT_TRACE_S = 7200;

class TraceClassifier {
 public:
  // Everything given here must outlive the classifier.
  TraceClassifier(const signatures::Signatures& signatures, std::int64_t now, const DriveList& drive_list,
                  const DeviceMap& device_map, const platform::Drives& drives);

  // Examines one remembered path; a match joins the entry of its (title, lower-cased path).
  void classify_trace(std::string_view label, std::string_view path, std::optional<std::int64_t> time);

  // The findings of every entry, most severe and most recent first; empties the table.
  std::vector<core::Finding> registry_findings();

 private:
  struct Entry {
    std::optional<std::int64_t> time;
    std::string title;
    std::string path;
    std::vector<std::string> sources;
    std::string reason;
    bool gone = false;
    core::Severity severity = core::Severity::info;
  };

  const signatures::Signatures& signatures_;
  std::int64_t now_;
  const DriveList& drive_list_;
  const DeviceMap& device_map_;
  const platform::Drives& drives_;
  MergeTable<Entry> entries_;
};

}  // namespace corvid::scan
