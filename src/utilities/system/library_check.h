// Whether a library can be handed to rundll32.exe: checked by reading its file as data, never by
// loading it into this process (which would run its code with our rights).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvo::utilities::system {

enum class LibraryVerdict {
  kRunnable,
  kMissing,
  kUnreadable,
  kNotPe,
  kWrongMachine,
  kNotDll,
  kNoExportTable,
  kNoSuchExport,
  kForwardedExport,
};

// Reads the file at `path` as data: a PE DLL for `machine` (0x14C i386, 0x8664 x86-64) that
// exports `entryPoint` by name, not forwarded to another library.
LibraryVerdict CheckLibrary(const std::wstring& path, std::uint16_t machine,
                            const std::string& entryPoint);

const char* DescribeVerdict(LibraryVerdict verdict);  // short English text for a log

// The bytes of an image, read on demand.
class ImageSource {
 public:
  virtual ~ImageSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Fills `out` with `count` bytes from `offset`, which the caller has checked to lie inside
  // Size(); false when they cannot be read.
  virtual bool Read(std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& out) = 0;
};

// The verdict on the image that `source` gives, for every verdict but kMissing and kUnreadable
// (a failed read counts as a malformed image: kNotPe). Every read is bounds-checked, every loop
// is bounded by the header's fields, and no read is larger than a section table.
LibraryVerdict CheckImage(ImageSource& source, std::uint16_t machine,
                          const std::string& entryPoint);

// CheckImage over bytes in memory.
LibraryVerdict CheckImageBytes(const std::uint8_t* data, std::size_t size, std::uint16_t machine,
                               const std::string& entryPoint);

}  // namespace kelvo::utilities::system
