// The mapped bus: its page tables, devices and breakpoints.
#include "quarvel/mapped_bus.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace quarvel {

namespace {

// What an unmapped page reads: the data lines pulled high.
constexpr std::array<std::uint8_t, 256> pulledHigh = [] {
  std::array<std::uint8_t, 256> page{};
  page.fill(0xFF);
  return page;
}();

}  // namespace

mappedBus::mappedBus() { unmap(0x0000, 0xFFFF); }

// Callers run this before they touch a table, so a refused range leaves the map as it was.
// $0200-$03FF passes, while $0200-$03FE fails on its low byte.
void mappedBus::checkRange(std::uint16_t first, std::uint16_t last, std::size_t bytes,
                           std::size_t available) {
  if ((first & 0xFF) != 0 || (last & 0xFF) != 0xFF || last < first) {
    throw std::invalid_argument(fmt::format(
        "${:04X}-${:04X} is not a range of whole pages: it starts at $xx00 and ends at $xxFF",
        first, last));
  }
  // Tested second because a caller's byte count wraps round when last is below first, and is
  // meaningful only once the range has passed.
  if (available < bytes) {
    throw std::invalid_argument(fmt::format("${:04X}-${:04X} needs {} bytes of memory, {} given",
                                            first, last, bytes, available));
  }
}

// The pages point straight into the caller's memory, which must outlive the mapping. A span longer
// than the range is accepted and its tail is not mapped.
void mappedBus::mapRam(std::uint16_t first, std::uint16_t last, std::span<std::uint8_t> memory) {
  const std::size_t bytes = std::size_t{last} - first + 1;
  checkRange(first, last, bytes, memory.size());
  for (std::size_t page = first >> 8; page <= std::size_t{last} >> 8; ++page) {
    // With first at $0200, page 3 starts at offset 0x300 - 0x200 = 256 of the span.
    std::uint8_t* at = memory.data() + ((page << 8) - first);
    readPages_[page] = at;
    writePages_[page] = at;
    devices_[page] = {};
    updateFetchPage(page);
  }
}

void mappedBus::mapRom(std::uint16_t first, std::uint16_t last,
                       std::span<const std::uint8_t> memory) {
  const std::size_t bytes = std::size_t{last} - first + 1;
  checkRange(first, last, bytes, memory.size());
  for (std::size_t page = first >> 8; page <= std::size_t{last} >> 8; ++page) {
    readPages_[page] = memory.data() + ((page << 8) - first);
    // Writes to ROM land in a shared scratch page, so the write pointer stays non-null and the ROM
    // bytes are untouched.
    writePages_[page] = discarded_.data();
    devices_[page] = {};
    updateFetchPage(page);
  }
}

void mappedBus::mapDevice(std::uint16_t first, std::uint16_t last, device d) {
  checkRange(first, last, 0, 0);
  for (std::size_t page = first >> 8; page <= std::size_t{last} >> 8; ++page) {
    // Null pointers set device pages apart from memory, and leave the fetch pointer null too, with
    // or without breakpoints.
    readPages_[page] = nullptr;
    writePages_[page] = nullptr;
    devices_[page] = d;
    updateFetchPage(page);
  }
}

void mappedBus::unmap(std::uint16_t first, std::uint16_t last) {
  checkRange(first, last, 0, 0);
  for (std::size_t page = first >> 8; page <= std::size_t{last} >> 8; ++page) {
    readPages_[page] = pulledHigh.data();
    writePages_[page] = discarded_.data();
    devices_[page] = {};
    updateFetchPage(page);
  }
}

std::uint8_t mappedBus::readDevice(std::uint16_t address) {
  const device& d = devices_[address >> 8];
  return d.read != nullptr ? d.read(d.context, address) : std::uint8_t{0xFF};
}

void mappedBus::writeDevice(std::uint16_t address, std::uint8_t value) {
  const device& d = devices_[address >> 8];
  if (d.write != nullptr) d.write(d.context, address, value);
}

void mappedBus::updateFetchPage(std::size_t page) {
  // One breakpoint takes the fetch pointer from its whole page. Run this after each change to the
  // page's read pointer or its count, as it copies the one and tests the other.
  fetchPages_[page] = breakpointsInPage_[page] == 0 ? readPages_[page] : nullptr;
}

void mappedBus::setBreakpoint(std::uint16_t address) {
  // Counting an address twice would leave the page's count above zero after its only clear.
  if (breakpointAt(address)) return;
  // One bit for each address: $1234 is bit 52 of word 72, counted in page $12.
  breakpoints_[address >> 6] |= std::uint64_t{1} << (address & 63);
  ++breakpointsInPage_[address >> 8];
  updateFetchPage(address >> 8);
}

void mappedBus::clearBreakpoint(std::uint16_t address) {
  if (!breakpointAt(address)) return;
  breakpoints_[address >> 6] &= ~(std::uint64_t{1} << (address & 63));
  --breakpointsInPage_[address >> 8];
  updateFetchPage(address >> 8);
}

void mappedBus::clearBreakpoints() {
  // The counts must be zero before the loop, which reads them to restore each page's fetch
  // pointer.
  breakpoints_.fill(0);
  breakpointsInPage_.fill(0);
  for (std::size_t page = 0; page < 256; ++page) updateFetchPage(page);
}

}  // namespace quarvel
