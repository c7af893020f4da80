// Writes small PE images for the tests: just enough of a DLL (or an EXE) for the library check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utilities/platform/values.h"

namespace kelvo::testing {

struct PeExport {
  std::string name;
  std::string forwardedTo;  // not empty: "library.Entry", a forwarder
};

struct PeImage {
  std::uint16_t machine = utilities::platform::kImageFileMachineI386;
  bool dll = true;
  bool exportTable = true;
  // Written in name order, as linkers do.
  std::vector<PeExport> exports = {{"DLLOnUninstallEraseAll", ""}};
};

// The image's bytes: DOS header, PE headers (PE32 for i386, PE32+ otherwise), one section
// holding the export directory, its tables and its strings, the export names last.
std::vector<std::uint8_t> WritePe(const PeImage& image);

// The file offset of the PE signature and of the section's data in a written image.
inline constexpr std::size_t kPeSignatureOffset = 0x40;
inline constexpr std::size_t kSectionDataOffset = 0x200;

}  // namespace kelvo::testing
