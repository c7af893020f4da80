// The library check on hostile images: a valid DLL with patches at any offsets, or raw bytes.
// Every image gives a verdict without reading out of range (the sanitizers), with a bounded
// number of small reads, and the same verdict from the file on the fake machine as from memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fake/fake_machine.h"
#include "fake/pe_writer.h"
#include "fuzz/require.h"
#include "utilities/system/library_check.h"

namespace {

namespace os = kelvo::utilities::platform;
namespace sys = kelvo::utilities::system;
using kelvo::testing::FakeMachine;

using kelvo::testing::Require;

// Counts the reads and their sizes.
class CountingSource final : public sys::ImageSource {
 public:
  explicit CountingSource(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  bool Read(std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& out) override {
    Require(offset <= bytes_.size() && count <= bytes_.size() - offset, "read inside the file");
    ++reads;
    largest = std::max(largest, count);
    out.assign(bytes_.begin() + static_cast<long>(offset),
               bytes_.begin() + static_cast<long>(offset + count));
    return true;
  }
  std::size_t reads = 0;
  std::size_t largest = 0;

 private:
  const std::vector<std::uint8_t>& bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint16_t machine =
      (data[0] & 1) != 0 ? os::kImageFileMachineAmd64 : os::kImageFileMachineI386;
  std::vector<std::uint8_t> image;
  if ((data[0] & 2) != 0) {
    image.assign(data + 2, data + size);  // raw bytes
  } else {
    // A written DLL with byte patches: (offset high, offset low, value) triples.
    kelvo::testing::PeImage written;
    written.machine = (data[1] & 1) != 0 ? os::kImageFileMachineAmd64 : os::kImageFileMachineI386;
    written.dll = (data[1] & 2) == 0;
    written.exportTable = (data[1] & 4) == 0;
    for (int i = 0; i < ((data[1] >> 3) & 7); ++i) {
      written.exports.push_back({"Entry" + std::to_string(i), (data[1] & 0x40) != 0 ? "x.y" : ""});
    }
    image = kelvo::testing::WritePe(written);
    for (std::size_t at = 2; at + 3 <= size; at += 3) {
      const std::size_t offset = (static_cast<std::size_t>(data[at]) << 8) | data[at + 1];
      if (offset < image.size()) image[offset] = data[at + 2];
    }
  }

  CountingSource source(image);
  const std::string entry = "DLLOnUninstallEraseAll";
  const sys::LibraryVerdict verdict = sys::CheckImage(source, machine, entry);
  Require(verdict != sys::LibraryVerdict::kMissing && verdict != sys::LibraryVerdict::kUnreadable,
          "in memory only the image's own verdicts");
  // Headers, sections, the export directory and a binary search of at most 2^32 names.
  Require(source.reads <= 8 + 3 * 33, "a bounded number of reads");
  Require(source.largest <= 0xFFFF * 40, "no read larger than a section table");

  FakeMachine fake;
  const os::ScopedMachine scope(fake.Doors());
  const std::wstring path = L"C:\\lib.dll";
  fake.AddFile(path, kelvo::testing::FileBytes(image));
  Require(sys::CheckLibrary(path, machine, entry) == verdict, "the file gives the same verdict");
  Require(fake.OpenKernelHandles() == 0, "no handle left open");
  return 0;
}
