#pragma once
// A disk volume opened for its change journal: the journal's identity and range, raw
// journal reads, and the folder behind a file id. win32/ implements it; posix/ has no
// change journal and answers every open with "not supported"; tests hand in recorded
// answers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace corvid::platform {

// System error numbers the journal logic tells apart.
inline constexpr std::uint32_t ERROR_CODE_HANDLE_EOF = 38;
inline constexpr std::uint32_t ERROR_CODE_NOT_SUPPORTED = 50;
inline constexpr std::uint32_t ERROR_CODE_JOURNAL_DELETE_IN_PROGRESS = 1178;
inline constexpr std::uint32_t ERROR_CODE_JOURNAL_NOT_ACTIVE = 1179;

// The three fields of the journal query that matter: the journal's identity (Windows sets
// it to the FILETIME of the journal's creation), the first record still kept and the
// position after the last one.
struct UsnJournalInfo {
  std::uint64_t journal_id = 0;
  std::int64_t first_usn = 0;
  std::int64_t next_usn = 0;
  bool operator==(const UsnJournalInfo&) const = default;
};

inline constexpr std::size_t USN_QUERY_ANSWER_BYTES = 56;
inline constexpr std::size_t USN_READ_REQUEST_BYTES = 40;
inline constexpr std::size_t USN_READ_BUFFER_BYTES = 65'536;

struct UsnReadRequest {
  std::int64_t start_usn = 0;
  std::uint32_t reason_mask = 0;
  std::uint64_t journal_id = 0;
  bool operator==(const UsnReadRequest&) const = default;
};

// The request as the system takes it: StartUsn, ReasonMask, ReturnOnlyOnClose = 0,
// Timeout = 0, BytesToWaitFor = 0, UsnJournalID, all little-endian.
std::array<std::uint8_t, USN_READ_REQUEST_BYTES> encode_usn_read_request(const UsnReadRequest& request);
// The three fields of a query answer; nothing when the answer is too short to hold them.
std::optional<UsnJournalInfo> decode_usn_journal_info(std::span<const std::uint8_t> answer);

// One volume opened for reading; the handle closes with the object. Failures are the
// system's error numbers.
class Volume {
 public:
  virtual ~Volume() = default;
  virtual std::expected<UsnJournalInfo, std::uint32_t> query_usn_journal() = 0;
  // Fills `out` with one read answer and returns the number of bytes returned.
  virtual std::expected<std::size_t, std::uint32_t> read_usn_journal(const UsnReadRequest& request,
                                                                     std::span<std::uint8_t> out) = 0;
  // The full path of the folder with this 64-bit file id (as the system names it, e.g.
  // \\?\C:\Users\A\mods); nothing when it cannot be opened or named.
  virtual std::optional<std::string> folder_path_by_id(std::uint64_t file_id) = 0;
};

class Volumes {
 public:
  virtual ~Volumes() = default;
  // Opens the volume of drive `letter` ('C' for \\.\C:) or gives the system error number.
  virtual std::expected<std::unique_ptr<Volume>, std::uint32_t> open_volume(char letter) const = 0;
};

// The volume services of this system (win32 or posix); lives for the whole process.
const Volumes& real_volumes();

}  // namespace corvid::platform
