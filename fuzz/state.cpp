// libFuzzer target: the C API's save states. The input is a state's header (or,
// with its first byte odd, a whole buffer of any size); memory past it is zero. A
// refusal is one of the state errors and changes nothing; an accepted state saves
// back byte for byte (P's bit 5 set), and runs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz.hpp"
#include "quarvel.h"

namespace {

using quarvel::fuzz::violated;

struct machine {
  quarvel_machine* m = nullptr;
  machine() {
    if (quarvel_create("nmos6502", nullptr, &m) != QUARVEL_OK) violated("cannot create");
  }
  ~machine() { quarvel_destroy(m); }
  machine(const machine&) = delete;
  machine& operator=(const machine&) = delete;
};

std::vector<std::uint8_t> saved(const quarvel_machine* m) {
  std::vector<std::uint8_t> out(QUARVEL_STATE_SIZE);
  if (quarvel_save_state(m, out.data(), out.size()) != QUARVEL_OK) violated("save failed");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool raw = (data[0] & 1) != 0;
  std::vector<std::uint8_t> buffer;
  buffer.reserve(1);  // not null, also when empty
  if (raw) {
    buffer.assign(data + 1, data + size);
  } else {
    buffer.assign(QUARVEL_STATE_SIZE, 0);
    std::memcpy(buffer.data(), data + 1, std::min<std::size_t>(size - 1, buffer.size()));
  }
  static machine target;
  quarvel_reset(target.m, nullptr);
  const std::vector<std::uint8_t> before = saved(target.m);
  const quarvel_error e = quarvel_load_state(target.m, buffer.data(), buffer.size());
  if (e != QUARVEL_OK) {
    if (e != QUARVEL_ERROR_STATE_VERSION && e != QUARVEL_ERROR_STATE_SIZE &&
        e != QUARVEL_ERROR_STATE_DATA)
      violated("a state refused with another error");
    if (saved(target.m) != before) violated("a refused state changed the machine");
    return 0;
  }
  std::vector<std::uint8_t> expected = buffer;
  expected[16] |= 0x20;
  if (saved(target.m) != expected) violated("a loaded state saves back otherwise");
  std::int64_t ran = 0;
  const quarvel_error run = quarvel_run(target.m, 64, &ran);
  if (run != QUARVEL_OK && run != QUARVEL_ERROR_NO_INSTRUCTION)
    violated("a loaded state's run failed");
  return 0;
}
