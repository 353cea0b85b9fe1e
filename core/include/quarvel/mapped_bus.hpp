// A bus set up at run time: 256 pages of 256 bytes, each plain memory (RAM or
// ROM) or a device, for callers that cannot make a bus of their own type (the
// shared library, other languages, a runner configured from its command line).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "quarvel/export.hpp"

namespace quarvel {

// Maps address ranges of whole pages, as a machine's address map does:
//
//   quarvel::mappedBus bus;
//   bus.mapRam(0x0000, 0x7FFF, ram);                      // ram: 32 KiB of the caller's
//   bus.mapRom(0xE000, 0xFFFF, rom);
//   bus.mapDevice(0xD000, 0xD0FF, {&uartRead, &uartWrite, &uart});
//
// Plain memory is read and written in place; only device pages call out. A range
// can be mapped again at any time, from a device too (bank switching), and takes
// effect from the next access. The memory belongs to the caller and must outlive
// the mapping. A new bus has every page unmapped: reads give $FF, writes are lost.
class QUARVEL_API mappedBus {
 public:
  using readFunction = std::uint8_t (*)(void* context, std::uint16_t address);
  using writeFunction = void (*)(void* context, std::uint16_t address, std::uint8_t value);
  // A device's handlers; one left out reads $FF or ignores writes.
  struct device {
    readFunction read = nullptr;
    writeFunction write = nullptr;
    void* context = nullptr;
  };

  mappedBus();
  mappedBus(const mappedBus&) = delete;  // its pages may point into its own storage
  mappedBus& operator=(const mappedBus&) = delete;
  ~mappedBus() = default;

  // Each maps the pages from `first` to `last`: first at the start of a page,
  // last at the end of one (0xC000, 0xDFFF). The memory holds at least the
  // range's bytes; its first byte is at `first`. A range or a memory that does
  // not fit throws std::invalid_argument and maps nothing.
  void mapRam(std::uint16_t first, std::uint16_t last, std::span<std::uint8_t> memory);
  void mapRom(std::uint16_t first, std::uint16_t last, std::span<const std::uint8_t> memory);
  void mapDevice(std::uint16_t first, std::uint16_t last, device d);
  void unmap(std::uint16_t first, std::uint16_t last);

  std::uint8_t read(std::uint16_t address) {
    if (const std::uint8_t* page = readPages_[address >> 8]) return page[address & 0xFF];
    return readDevice(address);
  }
  void write(std::uint16_t address, std::uint8_t value) {
    if (std::uint8_t* page = writePages_[address >> 8]) {
      page[address & 0xFF] = value;
    } else {
      writeDevice(address, value);
    }
  }
  std::uint8_t fetch(std::uint16_t address) { return read(address); }

  // A device, or the host, asks run to return before the next instruction; the
  // request stays until cleared.
  void requestStop() { stop_ = true; }
  void clearStop() { stop_ = false; }
  [[nodiscard]] bool stopRequested() const { return stop_; }

  // run stops before executing at a breakpoint, unless it is the first
  // instruction of the call (so that it can go on from there). The pages that
  // hold one run a little slower.
  void setBreakpoint(std::uint16_t address);
  void clearBreakpoint(std::uint16_t address);
  void clearBreakpoints();
  [[nodiscard]] bool breakpointAt(std::uint16_t address) const {
    return (breakpoints_[address >> 6] >> (address & 63) & 1) != 0;
  }

  // Where the bytes of an address's page lie, for reads, writes and opcode
  // fetches; null where a device answers (or, for fetches, a breakpoint waits).
  // This is what lets run make plain accesses itself.
  [[nodiscard]] const std::uint8_t* readPage(std::uint16_t address) const {
    return readPages_[pageOf(address)];
  }
  [[nodiscard]] std::uint8_t* writePage(std::uint16_t address) const {
    return writePages_[pageOf(address)];
  }
  [[nodiscard]] const std::uint8_t* fetchPage(std::uint16_t address) const {
    return fetchPages_[pageOf(address)];
  }

 private:
  // Computed in a full register: from the 16-bit address itself the compiler
  // shifts a 16-bit register and widens it again, one more instruction an access.
  static std::size_t pageOf(std::uint16_t address) { return std::size_t{address} >> 8U; }
  std::uint8_t readDevice(std::uint16_t address);
  void writeDevice(std::uint16_t address, std::uint8_t value);
  // Throws std::invalid_argument unless first to last is a range of whole pages
  // and `available` bytes cover its `bytes`.
  static void checkRange(std::uint16_t first, std::uint16_t last, std::size_t bytes,
                         std::size_t available);
  void updateFetchPage(std::size_t page);

  std::array<const std::uint8_t*, 256> readPages_{};
  std::array<std::uint8_t*, 256> writePages_{};
  std::array<const std::uint8_t*, 256> fetchPages_{};
  std::array<device, 256> devices_{};
  std::array<std::uint64_t, 1024> breakpoints_{};  // one bit an address
  std::array<std::uint16_t, 256> breakpointsInPage_{};
  std::array<std::uint8_t, 256> discarded_{};  // where writes to ROM and unmapped pages go
  bool stop_ = false;
};

}  // namespace quarvel
