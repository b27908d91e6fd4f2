// Feeds stored texts to the record reader and stamp files to the stamp's
// number rule. Whatever is read back must obey the record's rules, and a
// record must survive writing and reading unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shared_signin/lock.hpp"
#include "shared_signin/record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto record = shared_signin::parse_shared_record(text)) {
    if (record->v != 1) std::abort();
    if (!shared_signin::new_shared_record(record->user_id, record->refresh_token)) std::abort();
    const std::string json = shared_signin::shared_record_to_json(*record);
    auto again = shared_signin::parse_shared_record(json);
    if (!again || !(*again == *record)) std::abort();
  }

  const std::int64_t stamp = shared_signin::parse_signed_out_at(text);
  // A stamp that reads as non-zero reads the same from its own decimal form.
  if (stamp != 0 && shared_signin::parse_signed_out_at(std::to_string(stamp)) != stamp) std::abort();
  return 0;
}
