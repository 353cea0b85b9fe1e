// The C interface's boundary: an exception thrown inside, from a device callback
// here, comes back as an error code, and the processor is as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

#include "quarvel.h"

namespace {

struct machineGuard {
  quarvel_machine* m = nullptr;
  machineGuard() { EXPECT_EQ(quarvel_create("nmos6502", nullptr, &m), QUARVEL_OK); }
  machineGuard(const machineGuard&) = delete;
  machineGuard& operator=(const machineGuard&) = delete;
  ~machineGuard() { quarvel_destroy(m); }
};

std::uint8_t throwsRuntimeError(void*, std::uint16_t) { throw std::runtime_error("device"); }
std::uint8_t throwsBadAlloc(void*, std::uint16_t) { throw std::bad_alloc(); }
std::uint8_t throwsInt(void*, std::uint16_t) { throw 7; }

struct throwingCase {
  const char* name;
  quarvel_read_function read;
  quarvel_error expected;
};

TEST(CInterface, AnExceptionInsideBecomesAnErrorCode) {
  const throwingCase cases[] = {
      {"runtime_error", &throwsRuntimeError, QUARVEL_ERROR_INTERNAL},
      {"bad_alloc", &throwsBadAlloc, QUARVEL_ERROR_OUT_OF_MEMORY},
      {"int", &throwsInt, QUARVEL_ERROR_INTERNAL},
  };
  for (const throwingCase& c : cases) {
    SCOPED_TRACE(c.name);
    machineGuard g;
    // LDA $D000 at $0400, the device at $D000.
    std::uint8_t* memory = quarvel_memory(g.m);
    memory[0x0400] = 0xAD;
    memory[0x0401] = 0x00;
    memory[0x0402] = 0xD0;
    ASSERT_EQ(quarvel_map_device(g.m, 0xD000, 0xD0FF, c.read, nullptr, nullptr), QUARVEL_OK);
    quarvel_registers r{0x11, 0, 0, 0x20, 0xFF, 0x0400};
    ASSERT_EQ(quarvel_set_registers(g.m, &r), QUARVEL_OK);
    EXPECT_EQ(quarvel_step(g.m, nullptr), c.expected);
    std::int64_t ran = -1;
    EXPECT_EQ(quarvel_run(g.m, 100, &ran), c.expected);
    EXPECT_EQ(ran, -1);  // nothing written on failure
    quarvel_registers after{};
    ASSERT_EQ(quarvel_get_registers(g.m, &after), QUARVEL_OK);
    EXPECT_EQ(after.pc, 0x0400);
    EXPECT_EQ(after.a, 0x11);
  }
}

}  // namespace
