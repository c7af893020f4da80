/*
 * Assembles a PE image by hand: a DOS header pointing at the PE signature, a file header, an
 * optional header (PE32 or PE32+ by machine), one section header, then one .edata section holding
 * the export directory. The section is built first because its size feeds SizeOfImage, the export
 * directory's size and the section's sizes. Put and PutText grow their vector as needed, so fields
 * can be written in any order.
 */
#include "fake/pe_writer.h"

#include <algorithm>

namespace kelvo::testing {
namespace {

// Every address in the export tables is this plus an offset within the section.
constexpr std::uint32_t kSectionRva = 0x1000;

// Little-endian, zero-filling any gap when `at` lies past the end.
void Put(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value, std::size_t width) {
  if (bytes.size() < at + width) bytes.resize(at + width, 0);
  for (std::size_t i = 0; i < width; ++i)
    bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void PutText(std::vector<std::uint8_t>& bytes, std::size_t at, const std::string& text) {
  if (bytes.size() < at + text.size() + 1) bytes.resize(at + text.size() + 1, 0);
  std::copy(text.begin(), text.end(), bytes.begin() + static_cast<long>(at));
  bytes[at + text.size()] = 0;
}

}  // namespace

std::vector<std::uint8_t> WritePe(const PeImage& image) {
  std::vector<PeExport> exports = image.exports;
  // The name pointer table must be in name order for lookups by name. Ordinals follow the sorted
  // order, so export i has function index i.
  std::sort(exports.begin(), exports.end(),
            [](const PeExport& a, const PeExport& b) { return a.name < b.name; });
  const bool plus = image.machine != utilities::platform::kImageFileMachineI386;

  // The section: export directory, functions, name pointers, ordinals, then the strings.
  std::vector<std::uint8_t> section(40, 0);
  const std::size_t count = exports.size();
  // Worked for one export: functions at 40, names at 44, ordinals at 48, then strings from 50.
  // "test.dll" takes 50 to 58, and the export name starts at 59.
  const std::size_t functionsAt = 40;
  const std::size_t namesAt = functionsAt + 4 * count;
  const std::size_t ordinalsAt = namesAt + 4 * count;
  std::size_t textAt = ordinalsAt + 2 * count;
  const std::string dllName = "test.dll";
  Put(section, 12, kSectionRva + static_cast<std::uint32_t>(textAt), 4);  // Name
  PutText(section, textAt, dllName);
  textAt += dllName.size() + 1;
  std::vector<std::uint32_t> forwarders(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    if (exports[i].forwardedTo.empty()) continue;
    // Forwarder strings lie inside the export directory's range, which is how a forwarder is told
    // from code.
    forwarders[i] = kSectionRva + static_cast<std::uint32_t>(textAt);
    PutText(section, textAt, exports[i].forwardedTo);
    textAt += exports[i].forwardedTo.size() + 1;
  }
  Put(section, 16, 1, 4);                                                      // Base
  Put(section, 20, static_cast<std::uint32_t>(count), 4);                      // NumberOfFunctions
  Put(section, 24, static_cast<std::uint32_t>(count), 4);                      // NumberOfNames
  Put(section, 28, kSectionRva + static_cast<std::uint32_t>(functionsAt), 4);  // AddressOfFunctions
  Put(section, 32, kSectionRva + static_cast<std::uint32_t>(namesAt), 4);      // AddressOfNames
  // AddressOfNameOrdinals.
  Put(section, 36, kSectionRva + static_cast<std::uint32_t>(ordinalsAt), 4);
  for (std::size_t i = 0; i < count; ++i) {
    Put(section, namesAt + 4 * i, kSectionRva + static_cast<std::uint32_t>(textAt), 4);
    // Stored as indexes into the function table, without the Base of 1.
    Put(section, ordinalsAt + 2 * i, static_cast<std::uint32_t>(i), 2);
    PutText(section, textAt, exports[i].name);
    textAt += exports[i].name.size() + 1;
  }
  section.resize(textAt, 0);
  const auto sectionBytes = static_cast<std::uint32_t>(section.size());
  // The functions lie past the export data, in the pages after the section.
  const std::uint32_t codeRva = kSectionRva + ((sectionBytes + 0xFFF) & ~0xFFFu);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t code = codeRva + 0x10 * static_cast<std::uint32_t>(i);
    // Exports that are not forwarded get distinct addresses 0x10 apart; the image holds no bytes
    // there.
    Put(section, functionsAt + 4 * i, forwarders[i] != 0 ? forwarders[i] : code, 4);
  }

  std::vector<std::uint8_t> bytes(kSectionDataOffset, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  Put(bytes, 0x3C, kPeSignatureOffset, 4);
  // Writes 'P', 'E' and a zero; the fourth signature byte is already zero from the initial fill.
  PutText(bytes, kPeSignatureOffset, "PE");  // "PE\0" and the zero after it
  const std::size_t file = kPeSignatureOffset + 4;
  // SizeOfOptionalHeader: 224 for PE32, 240 for PE32+, each with 16 data directories.
  const std::size_t optionalBytes = plus ? 240 : 224;
  Put(bytes, file, image.machine, 2);
  Put(bytes, file + 2, 1, 2);  // NumberOfSections
  Put(bytes, file + 16, static_cast<std::uint32_t>(optionalBytes), 2);
  std::uint32_t characteristics = 0x0002;     // executable image
  characteristics |= plus ? 0x0020 : 0x0100;  // large addresses, or 32-bit machine
  if (image.dll) characteristics |= 0x2000;
  Put(bytes, file + 18, characteristics, 2);

  const std::size_t optional = file + 20;
  Put(bytes, optional, plus ? 0x20B : 0x10B, 2);
  // Reaches one page past codeRva, so every function address falls inside the image: 0x3000 in the
  // one-export example.
  Put(bytes, optional + 56, codeRva + 0x1000, 4);                                // SizeOfImage
  Put(bytes, optional + 60, static_cast<std::uint32_t>(kSectionDataOffset), 4);  // SizeOfHeaders
  // Data directories start 96 (PE32) or 112 (PE32+) bytes into the optional header;
  // NumberOfRvaAndSizes is the field just before them.
  const std::size_t directories = optional + (plus ? 112 : 96);
  Put(bytes, directories - 4, 16, 4);  // NumberOfRvaAndSizes
  // Without exportTable the export directory entry stays zero, though the section is still
  // written.
  if (image.exportTable) {
    Put(bytes, directories, kSectionRva, 4);
    Put(bytes, directories + 4, sectionBytes, 4);
  }

  const std::size_t header = optional + optionalBytes;
  PutText(bytes, header, ".edata");
  Put(bytes, header + 8, sectionBytes, 4);   // VirtualSize
  Put(bytes, header + 12, kSectionRva, 4);   // VirtualAddress
  Put(bytes, header + 16, sectionBytes, 4);  // SizeOfRawData
  // PointerToRawData.
  Put(bytes, header + 20, static_cast<std::uint32_t>(kSectionDataOffset), 4);
  Put(bytes, header + 36, 0x40000040, 4);  // initialised data, readable

  // Every header write ends below 0x170, so bytes is still kSectionDataOffset long and the section
  // lands exactly at its PointerToRawData.
  bytes.insert(bytes.end(), section.begin(), section.end());
  return bytes;
}

}  // namespace kelvo::testing
