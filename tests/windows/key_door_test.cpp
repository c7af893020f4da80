// The key door against a real registry (Wine): a registry link made as a user makes one
// (REG_OPTION_CREATE_LINK, a SymbolicLinkValue of type REG_LINK) is opened as itself, told from a
// key and deleted as itself, and the key behind it stays whole; the machine's key opened part by
// part in the 32-bit view is the key that one open of the whole path gives.
#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "utilities/platform/machine.h"
#include "utilities/registry/key_door.h"
#include "utilities/system/locations.h"

namespace kelvo::testing {
namespace {

namespace os = kelvo::utilities::platform;
namespace registry = kelvo::utilities::registry;

const wchar_t kScratch[] = L"Software\\LornaveskKeyDoorTest";

// The key's full name in the registry's own namespace ("\REGISTRY\USER\<SID>\..."), which a link's
// SymbolicLinkValue holds (NtQueryKey, KeyNameInformation).
std::wstring NtName(HKEY key) {
  using NtQueryKeyFunction = NTSTATUS(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
  const auto query = reinterpret_cast<NtQueryKeyFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryKey")));
  std::vector<unsigned char> buffer(4096);
  ULONG size = 0;
  if (query == nullptr || query(key, 3 /* KeyNameInformation */, buffer.data(),
                                static_cast<ULONG>(buffer.size()), &size) < 0) {
    return std::wstring();
  }
  ULONG bytes = 0;
  std::memcpy(&bytes, buffer.data(), sizeof(bytes));
  return std::wstring(reinterpret_cast<const wchar_t*>(buffer.data() + sizeof(ULONG)),
                      bytes / sizeof(wchar_t));
}

// `path` under HKCU made as a key with the value "kept".
void MakeKey(const std::wstring& path) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  const wchar_t text[] = L"yes";
  RegSetValueExW(key, L"kept", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text));
  RegCloseKey(key);
}

// `path` under HKCU made a registry link to the key `target` under HKCU.
void MakeLink(const std::wstring& path, const std::wstring& target) {
  HKEY aim = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, target.c_str(), 0, KEY_READ, &aim), ERROR_SUCCESS);
  const std::wstring name = NtName(aim);
  RegCloseKey(aim);
  ASSERT_FALSE(name.empty());
  HKEY link = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_CREATE_LINK,
                            KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr, &link, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK,
                           reinterpret_cast<const BYTE*>(name.data()),
                           static_cast<DWORD>(name.size() * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(link);
}

// Whether `path` under HKCU is there, as itself, and holds the value "kept".
bool KeptWhole(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), REG_OPTION_OPEN_LINK, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  const bool kept = RegQueryValueExW(key, L"kept", nullptr, nullptr, nullptr, nullptr) == 0;
  RegCloseKey(key);
  return kept;
}

// Whether anything is at `path` under HKCU, a link taken as itself.
bool There(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), REG_OPTION_OPEN_LINK, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

// Deletes a link as itself, then the scratch tree (which then holds no link to follow).
void DeleteScratch(const std::vector<std::wstring>& links) {
  for (const std::wstring& link : links) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, link.c_str(), REG_OPTION_OPEN_LINK, DELETE, &key) == 0) {
      os::DefaultMachine().registry.NtDeleteKey(reinterpret_cast<os::RegKey>(key));
      RegCloseKey(key);
    }
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, kScratch);
  RegDeleteKeyW(HKEY_CURRENT_USER, kScratch);
}

class KeyDoor : public ::testing::Test {
 protected:
  void SetUp() override { DeleteScratch(links_); }
  void TearDown() override { DeleteScratch(links_); }
  std::wstring Under(const std::wstring& rest) const {
    return std::wstring(kScratch) + L"\\" + rest;
  }
  std::vector<std::wstring> links_ = {Under(L"Link"), Under(L"Way\\Google")};
};

TEST_F(KeyDoor, ALinkOpenedAsItselfIsDeletedAndItsTargetStays) {
  MakeKey(Under(L"Victim"));
  MakeLink(Under(L"Link"), Under(L"Victim"));
  // The link itself holds no value of the key; a plain open follows it (this Wine has links).
  EXPECT_FALSE(KeptWhole(Under(L"Link")));
  HKEY followed = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, Under(L"Link").c_str(), 0, KEY_READ, &followed), 0);
  EXPECT_EQ(RegQueryValueExW(followed, L"kept", nullptr, nullptr, nullptr, nullptr), 0);
  RegCloseKey(followed);

  os::Registry& door = os::DefaultMachine().registry;
  os::UniqueRegKey link;
  ASSERT_EQ(door.RegOpenKeyExW(os::kHkeyCurrentUser, Under(L"Link"), os::kRegOptionOpenLink,
                               os::kKeyQueryValue | os::kDelete, link),
            0);
  std::uint32_t type = 0;
  std::wstring text;
  EXPECT_EQ(door.RegQueryValueExW(link.Get(), os::kSymbolicLinkValue, type, text), 0);
  EXPECT_EQ(type, os::kRegLink);
  EXPECT_EQ(door.NtDeleteKey(link.Get()), 0);
  link.Reset();
  EXPECT_FALSE(There(Under(L"Link")));
  EXPECT_TRUE(KeptWhole(Under(L"Victim")));
}

struct DoorCase {
  const char* name;
  const wchar_t* path;  // below the scratch key
  registry::KeyAt at;
  std::uint32_t error;
  const wchar_t* gone;  // below the scratch key: not there after (null: nothing)
  const wchar_t* kept;  // below the scratch key: there whole after
  const wchar_t* link;  // kLinkOnTheWay: the link named below HKCU
};

class KeyDoorDeletion : public KeyDoor, public ::testing::WithParamInterface<DoorCase> {};

// The door over each kind of name: a link at the name goes as itself; a link on the way leaves
// everything; a plain key goes; a key with sub-keys is refused as RegDeleteKeyExW refuses it.
TEST_P(KeyDoorDeletion, DeletesOnlyWhatIsAtTheNameAsItself) {
  const DoorCase& c = GetParam();
  MakeKey(Under(L"Victim\\Chrome\\Extensions\\id"));
  MakeKey(Under(L"Plain\\id"));
  MakeKey(Under(L"Parent\\id\\sub"));
  MakeLink(Under(L"Link"), Under(L"Victim\\Chrome\\Extensions\\id"));
  MakeKey(Under(L"Way"));
  MakeLink(Under(L"Way\\Google"), Under(L"Victim"));
  const registry::KeyFinding found =
      registry::DeleteKey(os::kHkeyCurrentUser, Under(c.path), os::kKeyWow64_32Key);
  EXPECT_EQ(found.at, c.at);
  EXPECT_EQ(found.error, c.error);
  EXPECT_EQ(found.link, c.link == nullptr ? std::wstring() : Under(c.link));
  if (c.gone != nullptr) {
    EXPECT_FALSE(There(Under(c.gone)));
  }
  if (c.kept != nullptr) {
    EXPECT_TRUE(KeptWhole(Under(c.kept)));
  }
  EXPECT_TRUE(KeptWhole(Under(L"Victim\\Chrome\\Extensions\\id")));
}

INSTANTIATE_TEST_SUITE_P(
    Names, KeyDoorDeletion,
    ::testing::Values(DoorCase{"link_at_the_name", L"Link", registry::KeyAt::kLink, 0, L"Link",
                               nullptr, nullptr},
                      DoorCase{"link_on_the_way", L"Way\\Google\\Chrome\\Extensions\\id",
                               registry::KeyAt::kLinkOnTheWay, 0, nullptr,
                               L"Victim\\Chrome\\Extensions\\id", L"Way\\Google"},
                      DoorCase{"plain_key", L"Plain\\id", registry::KeyAt::kKey, 0, L"Plain\\id",
                               nullptr, nullptr},
                      DoorCase{"key_with_a_sub_key", L"Parent\\id", registry::KeyAt::kKey,
                               ERROR_ACCESS_DENIED, nullptr, L"Parent\\id\\sub", nullptr},
                      DoorCase{"missing", L"Plain\\other", registry::KeyAt::kMissing, 0, nullptr,
                               nullptr, nullptr}),
    [](const ::testing::TestParamInfo<DoorCase>& door) { return door.param.name; });

// The machine's key opened part by part with KEY_WOW64_32KEY on each part, named as the program
// names it (the software root of this Windows, "SOFTWARE\Wow6432Node\" on 64-bit Windows): the
// key that one open of the whole path in the 32-bit view gives, not the 64-bit view's key of the
// same name, and no "Wow6432Node" below "Wow6432Node".
TEST(KeyDoorView, TheMachineKeyPartByPartIsThe32BitViewsKey) {
  const std::wstring below = L"LornaveskKeyDoorView\\Chrome";
  const std::wstring plain = L"Software\\" + below;
  for (const auto& [view, text] :
       {std::pair{KEY_WOW64_32KEY, L"32"}, std::pair{KEY_WOW64_64KEY, L"64"}}) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, plain.c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS | view, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"view", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                   static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  const std::wstring named = utilities::system::GetSoftwareRootKey() + below;
  for (const std::wstring& path : {named, plain}) {
    SCOPED_TRACE(std::string(path.begin(), path.end()));
    registry::OpenedKey opened =
        registry::OpenKey(os::kHkeyLocalMachine, path, os::kKeyRead, os::kKeyWow64_32Key);
    ASSERT_EQ(opened.at, registry::KeyAt::kKey);
    std::uint32_t type = 0;
    std::wstring text;
    EXPECT_EQ(os::DefaultMachine().registry.RegQueryValueExW(opened.key.Get(), L"view", type, text),
              0);
    EXPECT_EQ(text, L"32");
  }
  // What the door steps over: below HKLM\SOFTWARE opened in the 32-bit view (its Wow6432Node
  // already, on 64-bit Windows), a "Wow6432Node" part would look for Wow6432Node\Wow6432Node.
  if (named != plain) {
    HKEY software = nullptr;
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ | KEY_WOW64_32KEY, &software),
        ERROR_SUCCESS);
    HKEY twice = nullptr;
    EXPECT_EQ(RegOpenKeyExW(software, (L"Wow6432Node\\" + below).c_str(), 0,
                            KEY_READ | KEY_WOW64_32KEY, &twice),
              ERROR_FILE_NOT_FOUND);
    if (twice != nullptr) RegCloseKey(twice);
    RegCloseKey(software);
  }
  for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, plain.c_str(), view, 0);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"Software\\LornaveskKeyDoorView", view, 0);
  }
}

}  // namespace
}  // namespace kelvo::testing
