// Runs and checks without "/ALLUSERS" make exactly the calls that they made before the
// every-user work was changed (the hive held for its registry work only, the mutex, the path
// rules): each case's call texts, joined, have the hash that the program had then. The intended
// differences: the account's own profiles.ini that is there but cannot be read at all has tests
// of its own (every_user_fleet_test.cpp), and profiles.ini's open flags, the named log's open and
// the check's writes to standard output are set back or left out below.
// And the last step to the extension folder, in every case but "run_without_the_product": where
// the run and the check asked "exists(<extension folder>)" and the run then opened the folder by
// its "\\?\" path (CreateFileW, following no link at its last part), both now ask for its full
// path (GetFullPathNameW), open the folder that holds it by path (CreateFileW, following links,
// for its attributes), open the extension folder relative to that handle (NtOpenFile, the same
// access as before for the run, read attributes for the check, no link followed), compare the two
// final paths (GetFinalPathNameByHandleW twice) and close the folder's handle; the run's walk
// then starts from the handle so checked (own_folder_test.cpp tests these calls). Where
// profiles.ini is not found, the Firefox folder is looked into the same way before "not there".
// And the Chrome keys, in every case but "run_without_the_product": the probe, each deletion and
// each look opens its key one part at a time through the key door (REG_OPTION_OPEN_LINK, a look
// for SymbolicLinkValue after each part, NtDeleteKey on the key's own handle); the hashes hold
// those calls. Every other call is as it was.
#include <cstdint>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/driver.h"
#include "fake/machine_test.h"
#include "utilities/text/text_conversion.h"

namespace kelvo::testing {
namespace {

struct PlainCase {
  const char* name;
  std::function<void(FakeMachine&)> prepare;
  std::vector<const wchar_t*> arguments;
  std::uint64_t hash;  // FNV-1a of the call texts, each ended by a line feed
};

std::uint64_t Fnv1a(const std::string& bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

class PlainCallsTest : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainCallsTest, AreTheCallsThatItAlwaysMade) {
  utilities::system::testing::ResetCaches();
  FakeMachine machine;
  InstallToolbar(machine);
  GetParam().prepare(machine);
  {
    const os::ScopedMachine scope(machine.Doors());
    std::vector<const wchar_t*> arguments = GetParam().arguments;
    arguments.insert(arguments.begin(), L"lornavesk_cleanup.exe");
    driver::Main(static_cast<int>(arguments.size()), arguments.data());
  }
  utilities::system::testing::ResetCaches();
  std::string calls;
  const std::vector<std::wstring> texts = machine.CallTexts();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::wstring call = texts[i];
    // A check writes its output once, after the probes, with its verdict first: no case's hash
    // holds the writes to standard output (what a check prints has tests of its own).
    if (call.rfind(L"WriteFile(stdout, ", 0) == 0) continue;
    // The named log's open: its full path, a new file that is not followed, and the check of its
    // handle stand where its one CreateFileW (CREATE_ALWAYS) stood.
    const std::wstring fullPath = L"GetFullPathNameW(";
    if (call.rfind(fullPath, 0) == 0 && i + 3 < texts.size()) {
      const std::wstring file = call.substr(fullPath.size(), call.size() - fullPath.size() - 1);
      if (texts[i + 1] == L"CreateFileW(\\\\?\\" + file + L", 0x40010000, 0x5, 1, 0x310080)" &&
          texts[i + 2].rfind(L"GetFinalPathNameByHandleW(", 0) == 0 &&
          texts[i + 3].rfind(L"GetFileInformationByHandle(", 0) == 0) {
        calls +=
            utilities::text::ToNarrow(L"CreateFileW(" + file + L", 0x40000000, 0x5, 2, 0x80)") +
            "\n";
        i += 3;
        continue;
      }
    }
    // The other intended difference: profiles.ini is now opened with the security quality of
    // service (SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION) in place of no flags; every other
    // argument of that open, and every other call, is as it was.
    const std::wstring sqos = L"profiles.ini, 0x80000000, 0x7, 3, 0x110000)";
    if (call.rfind(L"CreateFileW(", 0) == 0 && call.size() >= sqos.size() &&
        call.compare(call.size() - sqos.size(), sqos.size(), sqos) == 0) {
      call.replace(call.size() - 9, 9, L"0x0)");
    }
    calls += utilities::text::ToNarrow(call) + "\n";
  }
  const std::uint64_t hash = Fnv1a(calls);
  EXPECT_EQ(hash, GetParam().hash) << "0x" << std::hex << hash << "ull\n" << calls;
}

void Nothing(FakeMachine&) {}

// The hashes are those of the program before the every-user work changed, but for the last step
// to the extension folder (see above); a check's without its writes to standard output (that
// program's calls, with a write of each target's line put back after its probe, give the hash that
// was pinned before).
INSTANTIATE_TEST_SUITE_P(
    Machines, PlainCallsTest,
    ::testing::Values(PlainCase{"run", Nothing, {}, 0xb0d18ad1f777885ull},
                      PlainCase{"check", Nothing, {L"/CHECK"}, 0x21edb86f192d82f1ull},
                      PlainCase{"run_logged", Nothing, {L"/LOG=C:\\log.txt"}, 0xd56f17888451cd3ull},
                      PlainCase{"run_without_profiles_ini",
                                [](FakeMachine& m) { m.RemovePath(kProfilesIni); },
                                {},
                                0x7738aae3f98320c8ull},
                      PlainCase{"check_without_profiles_ini",
                                [](FakeMachine& m) { m.RemovePath(kProfilesIni); },
                                {L"/CHECK"},
                                0xb0d0c35d10644e3ull},
                      PlainCase{"run_profiles_ini_read_by_the_profile_functions",
                                [](FakeMachine& m) { m.FailOp("CreateFileW", L"profiles.ini"); },
                                {},
                                0x57702d3cc914831full},
                      PlainCase{"check_profiles_ini_read_by_the_profile_functions",
                                [](FakeMachine& m) { m.FailOp("CreateFileW", L"profiles.ini"); },
                                {L"/CHECK"},
                                0xc8f62c67ceba2357ull},
                      PlainCase{"run_without_the_product",
                                [](FakeMachine& m) { m.RemovePath(kProductFolder); },
                                {},
                                0x4f44740b5175426bull}),
    CaseName());

}  // namespace
}  // namespace kelvo::testing
