/*
 * Lists the targets that the uninstaller removes, looks at each without changing anything, and
 * turns what it finds into log lines, a printed report and an exit code. CheckTargets lists the
 * running account's targets. With all users, UserCheckTargets adds each other user's targets, most
 * of them settled in advance from what VisitHive and FindUserTargets found, so Probe only opens
 * what is still undecided. RunCheck keeps targets and findings in two parallel vectors, which
 * CheckExitCode and VerdictLine walk by index, and it prints the verdict before the per-target
 * lines.
 */
#include "driver/check.h"

#include <optional>

#include <boost/system/system_error.hpp>

#include "driver/all_users.h"
#include "driver/chrome_extension.h"
#include "driver/firefox_extension.h"
#include "utilities/filesystem/directory_tree.h"
#include "utilities/filesystem/in_folder.h"
#include "utilities/log/run_log.h"
#include "utilities/platform/machine.h"
#include "utilities/registry/key_door.h"
#include "utilities/system/locations.h"
#include "utilities/text/text_conversion.h"

namespace kelvo::driver {
namespace {

namespace os = kelvo::utilities::platform;
namespace log = kelvo::utilities::log;
namespace fs = kelvo::utilities::filesystem;
namespace registry = kelvo::utilities::registry;

// A settled answer carries no error and no link, so CheckLine prints just present or absent.
Finding Found(bool present) {
  return Finding{present ? Presence::kPresent : Presence::kAbsent, 0, {}};
}

// ledTo is left empty, so CheckLine reports this error or the target's own reason.
Finding Unknown(std::uint32_t error) { return Finding{Presence::kUnknown, error, {}}; }

// What a look through the key door says: a key or a link at its name is present (the run deletes
// either), a link on the way is unknown, named with `under` in front.
Finding KeyFound(const registry::KeyFinding& found, const std::wstring& under) {
  // A link on the way is reported as unknown with no error, so CheckLine names where it leads
  // instead of printing an error code.
  switch (found.at) {
    case registry::KeyAt::kKey:
    case registry::KeyAt::kLink:
      return Found(true);
    case registry::KeyAt::kMissing:
      return Found(false);
    case registry::KeyAt::kLinkOnTheWay:
      return Finding{Presence::kUnknown, 0, under + found.link};
    case registry::KeyAt::kFailed:
      break;
  }
  return Unknown(found.error);
}

// Another user's file or folder, opened as the run opens it, for its attributes only.
Finding ProbeBelowRoot(const fs::RootedPath& where) {
  // Only attributes are asked for, with the same share mode and flags as the folder walk, so the
  // answer matches what the run itself would meet.
  const fs::OpenedBelowRoot opened = fs::OpenBelowRoot(
      where.root, where.below, os::kFileReadAttributes, fs::kTreeFolderShare, fs::kTreeFolderFlags);
  switch (opened.outcome) {
    case fs::BelowRoot::kOpened:
      return Found(true);
    case fs::BelowRoot::kMissing:
      return Found(false);
    case fs::BelowRoot::kRefused:
      return Finding{Presence::kUnknown, 0, opened.finalPath};
    // kTheRoot is neither present nor absent: it is reported as unknown with ERROR_INVALID_NAME.
    case fs::BelowRoot::kTheRoot:
      return Finding{Presence::kUnknown, os::kErrorInvalidName, {}};
    case fs::BelowRoot::kFailed:
      break;
  }
  return Unknown(opened.error);
}

// The running account's own file or folder, opened as the run opens it, for its attributes only.
Finding ProbeOwnPath(const std::wstring& path) {
  const std::wstring full = fs::ToExtendedLengthPath(path);
  // An empty result means no extended-length form could be made; only ERROR_INVALID_NAME is taken
  // as absent, and any other error stays unknown.
  if (full.empty()) {
    const std::uint32_t error = os::Os().files.GetLastError();
    return error == os::kErrorInvalidName ? Found(false) : Unknown(error);  // no folder holds it
  }
  const fs::OpenedInFolder opened =
      fs::OpenOwnPath(full, os::kFileReadAttributes | os::kSynchronize, fs::kTreeFolderShare);
  switch (opened.outcome) {
    case fs::InFolder::kOpened:
      return Found(true);
    case fs::InFolder::kMissing:
      return Found(false);
    case fs::InFolder::kRefused:
      return Finding{Presence::kUnknown, 0, opened.finalPath};
    case fs::InFolder::kFailed:
      break;
  }
  return Unknown(opened.error);
}

}  // namespace

// Only entries with counts set decide the exit code: the product folder and staged library are
// probed and printed but never counted.
std::vector<Target> CheckTargets() {
  std::vector<Target> targets;
  const auto add = [&targets](const char* what, const std::wstring& name, Target::Kind kind,
                              const std::wstring& probe, os::RegKey root, bool counts) {
    Target target;
    target.what = what;
    target.name = name;
    target.kind = kind;
    target.probe = probe;
    target.root = root;
    target.counts = counts;
    targets.push_back(target);
  };

  const std::wstring programFiles = utilities::system::GetProgramFilesFolder();
  // Both entries are marked knownAbsent, so Probe answers absent without opening anything.
  if (programFiles.empty()) {
    // The run takes the product as not installed: there is nothing to look at.
    for (const char* what : {"product folder", "staged library"}) {
      add(what, L"(no Program Files folder)", Target::Kind::kFile, std::wstring(), 0, false);
      targets.back().knownAbsent = true;
    }
  } else {
    const std::wstring productFolder = programFiles + L"\\Kelvo_Lornavesk\\";
    const std::wstring stagedLibrary = productFolder + L"\\toolbar_uninstall.dll";
    add("product folder", productFolder, Target::Kind::kFile, productFolder, 0, false);
    add("staged library", stagedLibrary, Target::Kind::kFile, stagedLibrary, 0, false);
  }

  // An unreadable profile list becomes one counted entry, knownUnknown with a reason but no error,
  // so its line prints that reason.
  if (const std::optional<std::vector<std::wstring>> extensions = FirefoxExtensionFolders()) {
    for (const std::wstring& extension : *extensions) {
      add("Firefox extension folder", extension, Target::Kind::kFile, extension, 0, true);
      targets.back().inOwnFolder = true;
    }
  } else {
    add("Firefox extension folder", L"(Profile0 of profiles.ini)", Target::Kind::kFile,
        std::wstring(), 0, true);
    targets.back().knownUnknown = true;
    targets.back().unknownWhy = "profiles.ini could not be read";
  }

  // The name is the root's name followed by the key path, and probe is the key path alone, so
  // Probe can recover the root's prefix by length.
  for (const ChromeExtensionKey& key : ChromeExtensionKeys()) {
    add("Chrome key", utilities::text::ToWide(key.rootName) + key.key, Target::Kind::kRegistryKey,
        key.key, key.root, true);
  }
  return targets;
}

// The known flags are checked first, in this order, so a target with several of them set answers
// by the first one; only a target with none of them set is actually opened.
Finding Probe(const Target& target) {
  if (target.knownAbsent) {
    return Found(false);
  }
  if (target.knownPresent) {
    return Found(true);
  }
  if (target.knownUnknown) {
    return Finding{Presence::kUnknown, target.unknownError, target.ledTo};
  }
  if (target.kind == Target::Kind::kRegistryKey) {
    // Opened for reading in the view that the run deletes it in; never for writing.
    const registry::KeyFinding found =
        registry::LookAtKey(target.root, target.probe, os::kKeyWow64_32Key);
    // Dropping probe's length from the end of name leaves the root's prefix, which is put in front
    // of any link met on the way.
    return KeyFound(found, target.name.substr(0, target.name.size() - target.probe.size()));
  }
  if (target.belowRoot) {
    return ProbeBelowRoot(target.where);
  }
  if (target.inOwnFolder) {
    return ProbeOwnPath(target.probe);
  }
  // Everything else is tested with Exists; a Boost system_error becomes unknown, with its code
  // taken as the Windows error.
  try {
    return Found(os::Os().files.Exists(target.probe));
  } catch (const boost::system::system_error& error) {
    return Unknown(static_cast<std::uint32_t>(error.code().value()));
  }
}

// The line starts "user <sid>: " only for another user's target. Unknown findings are worded by
// whether a link was met, whether the target is a key, and whether an error was kept.
log::Composed CheckLine(const Target& target, const Finding& finding) {
  log::Composed line =
      target.user.empty() ? log::Composed() : log::Compose({"user ", target.user, ": "});
  line += log::Compose({target.what, " ", target.name, ": "});
  switch (finding.presence) {
    case Presence::kPresent:
      return line + log::Compose({"present"});
    case Presence::kAbsent:
      return line + log::Compose({"absent"});
    case Presence::kUnknown:
      break;
  }
  // ledTo is tested before the error, so a link is named even when an error code is also set.
  if (!finding.ledTo.empty() && target.kind == Target::Kind::kRegistryKey) {
    return line + log::Compose({"unknown, a registry link on the way, ", finding.ledTo});
  }
  if (!finding.ledTo.empty()) {
    return line +
           log::Compose({target.user.empty() ? "unknown, a link at its name leads to "
                                             : "unknown, a link below the user's folder leads to ",
                         finding.ledTo});
  }
  // With no error, the target's own reason is shown, or a generic wording when it has none.
  if (finding.error == 0) {
    return line +
           log::Compose({"unknown, ", target.unknownWhy != nullptr ? target.unknownWhy
                                                                   : "it could not be read"});
  }
  return line + log::Compose({"unknown, ", log::Piece::Error(finding.error)});
}

// Walks only the shorter of the two vectors. The first counted present returns kCheckRemains at
// once, for example absent, unknown, present gives remains. Otherwise any counted unknown gives
// kCheckUnknown. No counted targets, or only absent ones, gives kCheckClean.
int CheckExitCode(const std::vector<Target>& targets, const std::vector<Finding>& findings) {
  bool unknown = false;
  for (std::size_t i = 0; i < targets.size() && i < findings.size(); ++i) {
    if (!targets[i].counts) {
      continue;
    }
    if (findings[i].presence == Presence::kPresent) {
      return kCheckRemains;
    }
    unknown = unknown || findings[i].presence == Presence::kUnknown;
  }
  return unknown ? kCheckUnknown : kCheckClean;
}

// Any code other than clean or remains gets the could-not-be-looked-at wording.
const char* CheckVerdict(int exitCode) {
  return exitCode == kCheckClean     ? "no toolbar target remains"
         : exitCode == kCheckRemains ? "a toolbar target remains"
                                     : "a toolbar target could not be looked at";
}

log::Composed VerdictLine(int exitCode, const std::vector<Target>& targets,
                          const std::vector<Finding>& findings, const char* why) {
  // The index is the Presence value itself, so the enum must keep the order present, absent,
  // unknown for each count to land in its slot.
  std::uint32_t counted[3] = {0, 0, 0};  // by Presence: present, absent, unknown
  for (std::size_t i = 0; i < targets.size() && i < findings.size(); ++i) {
    if (targets[i].counts) {
      ++counted[static_cast<int>(findings[i].presence)];
    }
  }
  // A given why replaces the verdict's usual wording; the counts cover counted targets only.
  return log::Compose({"verdict ", static_cast<std::uint32_t>(exitCode), ": ",
                       why != nullptr ? why : CheckVerdict(exitCode), " (present ", counted[0],
                       ", absent ", counted[1], ", unknown ", counted[2], ")"});
}

namespace {

// The targets of one other user, as the run with "/ALLUSERS" finds them: their hive is visited
// (and unloaded again) first, their Chrome key looked at through it; their Firefox profiles
// after. The Chrome line comes last, as it always has.
std::vector<Target> UserCheckTargets(const UserProfile& user) {
  // kLook has the Chrome key looked at, not deleted, and FindUserTargets reads the same findings
  // that the cleaning run would use.
  const HiveFindings hive = VisitHive(user, ChromeWork::kLook);
  const UserTargets found = FindUserTargets(user, hive);
  std::vector<Target> targets;
  // Each line a target of its own, of this user.
  const auto add = [&targets, &user](const char* what, const std::wstring& name,
                                     Target::Kind kind) -> Target& {
    Target& target = targets.emplace_back();
    target.user = user.sid;
    target.what = what;
    target.name = name;
    target.kind = kind;
    return target;
  };
  // FindUserTargets returns before listing any profile when AppData is refused, so this single
  // unknown entry stands for all of that user's Firefox targets.
  if (found.appDataRefused != nullptr) {
    Target& target =
        add("AppData folder",
            found.appData.empty() ? std::wstring(L"(User Shell Folders)") : found.appData,
            Target::Kind::kFile);
    target.knownUnknown = true;
    target.unknownError = found.appDataError;
    target.unknownWhy = found.appDataRefused;
  }
  for (const FirefoxTarget& firefox : found.firefox) {
    Target& target = add("Firefox extension folder", firefox.extension, Target::Kind::kFile);
    // A refused extension folder is unknown with its reason. Any other is opened later through
    // OpenBelowRoot from the user's root.
    if (firefox.refused != nullptr) {
      target.knownUnknown = true;
      target.unknownWhy = firefox.refused;
    } else {
      target.belowRoot = true;
      target.where = firefox.where;
    }
  }
  // This entry is added only when the list exists but could not be read. ledTo, when set, makes
  // its line name where a link below the user's folder led.
  if (!found.profileListRead && !found.profilesIni.empty()) {
    Target& list = add("Firefox profile list", found.profilesIni, Target::Kind::kFile);
    list.knownUnknown = true;
    list.ledTo = found.profileListLedTo;
  }
  // The key is not opened again here. VisitHive's answer is copied into the known flags, exactly
  // one of them set because KeyFound yields one presence. With no hive loaded, the key is unknown
  // with the hive's error.
  Target& chrome = add("Chrome key", hive.ChromeKeyName(user.sid), Target::Kind::kRegistryKey);
  chrome.root = os::kHkeyUsers;
  if (hive.name.empty()) {
    chrome.knownUnknown = true;
    chrome.unknownError = hive.error;
  } else {
    const Finding key = KeyFound(hive.chrome, L"HKU\\" + hive.name + L"\\");
    chrome.knownPresent = key.presence == Presence::kPresent;
    chrome.knownAbsent = key.presence == Presence::kAbsent;
    chrome.knownUnknown = key.presence == Presence::kUnknown;
    chrome.unknownError = key.error;
    chrome.ledTo = key.ledTo;
  }
  return targets;
}

}  // namespace

// Each target is probed as soon as it is reported. Its line is logged and also kept for the
// printed report, and looked and findings grow together so their indexes match.
int RunCheck(bool allUsers) {
  log::Line({"check: looking at every target, changing nothing"});
  std::vector<Target> looked;
  std::vector<Finding> findings;
  std::wstring lines;
  const auto report = [&looked, &findings, &lines](const std::vector<Target>& targets) {
    for (const Target& target : targets) {
      findings.push_back(Probe(target));
      looked.push_back(target);
      const log::Composed line = CheckLine(target, findings.back());
      lines += line.Text() + L"\r\n";
      log::Line({line});
    }
  };
  // The verdict comes first, for the fleet tools that keep only the start of the output.
  const auto print = [&looked, &findings, &lines](int exitCode, const char* why) {
    os::Os().clock.WriteStandardOutput(utilities::text::ToNarrow(
        VerdictLine(exitCode, looked, findings, why).Text() + L"\r\n" + lines));
  };
  try {
    report(CheckTargets());
    // Anything that could not be looked at becomes one knownUnknown target carrying the Windows
    // error, reported like any other.
    if (allUsers) {
      // An error ends the check (exit 2): a user who could not be looked at never counts as clean.
      ForEachUser([&report](const UserProfile& user) { report(UserCheckTargets(user)); },
                  [&report](const char* what, const std::wstring& name, std::uint32_t error) {
                    Target target;
                    target.what = what;
                    target.name = name;
                    target.knownUnknown = true;
                    target.unknownError = error;
                    report({target});
                  });
    }
  } catch (...) {
    // The program ends such a check with 2; what was looked at before is printed all the same.
    print(kCheckUnknown, "the check stopped on an unexpected error");
    // The partial report is printed before the exception goes on, so standard output still shows
    // what was looked at.
    throw;
  }
  // The exit code covers every target looked at, the running account's and each user's alike.
  const int exitCode = CheckExitCode(looked, findings);
  print(exitCode, nullptr);
  return exitCode;
}

}  // namespace kelvo::driver
