// The byte layouts of the change-journal requests and answers, shared by the win32 side
// and the tests.
#include "platform/volumes.hpp"

#include "core/byte_reader.hpp"

namespace corvid::platform {

namespace {
void put_le(std::span<std::uint8_t> out, std::size_t offset, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
}  // namespace

std::array<std::uint8_t, USN_READ_REQUEST_BYTES> encode_usn_read_request(const UsnReadRequest& request) {
  std::array<std::uint8_t, USN_READ_REQUEST_BYTES> bytes{};
  put_le(bytes, 0, static_cast<std::uint64_t>(request.start_usn), 8);
  put_le(bytes, 8, request.reason_mask, 4);
  // ReturnOnlyOnClose, Timeout and BytesToWaitFor stay 0: never wait for new records.
  put_le(bytes, 32, request.journal_id, 8);
  return bytes;
}

std::optional<UsnJournalInfo> decode_usn_journal_info(std::span<const std::uint8_t> answer) {
  const core::ByteReader reader(answer);
  const auto id = reader.u64_le_at(0);
  const auto first = reader.i64_le_at(8);
  const auto next = reader.i64_le_at(16);
  if (!id || !first || !next) return std::nullopt;
  return UsnJournalInfo{*id, *first, *next};
}

}  // namespace corvid::platform
