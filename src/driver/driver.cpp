#include "driver/driver.h"

#include <optional>
#include <string>

#include "driver/all_users.h"
#include "driver/check.h"
#include "driver/script_host.h"
#include "driver/staging.h"
#include "driver/switches.h"
#include "driver/uninstall_sequence.h"
#include "utilities/log/run_log.h"
#include "utilities/platform/machine.h"
#include "utilities/system/libraries.h"
#include "utilities/system/locations.h"

namespace kelvo::driver {
namespace {

namespace os = kelvo::utilities::platform;
namespace log = kelvo::utilities::log;

}  // namespace

std::wstring OwnFolder(const std::wstring& modulePath) {
  const std::size_t separator = modulePath.find_last_of(L"\\/");
  return separator == std::wstring::npos ? modulePath : modulePath.substr(0, separator);
}

int RunDriver(std::optional<std::uint32_t> waitLimitMilliseconds, RunSteps* steps) {
  RunSteps own;
  RunSteps& run = steps != nullptr ? *steps : own;
  bool installed = false;
  std::wstring stagedLibrary;
  std::optional<ScriptHost> scriptHost;
  // Staging comes first and alone decides whether anything runs: an unexpected error in it (an
  // existence test that fails, no memory for the script host) leaves every step after it.
  if (!run.Run(Step::kStaging, [&] {
        const std::wstring modulePath = os::Os().processes.GetModuleFileNameW();
        log::Line({"lornavesk_cleanup " LORNAVESK_VERSION_TEXT ", ", modulePath});
        const std::wstring sourceLibrary = OwnFolder(modulePath) + L"\\toolbar_uninstall.dll";

        // Without a Program Files folder the product folder would be "\Kelvo_Lornavesk\" at the
        // root of the current drive, which any user can create: the product counts as not
        // installed.
        const std::wstring programFiles = utilities::system::GetProgramFilesFolder();
        if (programFiles.empty()) {
          log::Line({"Program Files folder: none, so no product folder"});
          return;
        }
        log::Line({"Program Files folder: ", programFiles});
        const std::wstring productFolder = programFiles + L"\\Kelvo_Lornavesk\\";
        if (!os::Os().files.Exists(productFolder)) {
          log::Line({"product folder: not found, ", productFolder});
          return;
        }
        log::Line({"product folder: found, ", productFolder});

        // A staged copy that is already there stays, whatever its contents. Without the
        // program's own path there is no source to copy from (the empty path would name the
        // drive's root). A failed copy is no error of the run: the sequence runs all the same.
        stagedLibrary = productFolder + L"\\toolbar_uninstall.dll";
        const StagingResult staging =
            StageLibrary(modulePath.empty() ? std::wstring() : sourceLibrary, stagedLibrary);
        switch (staging.outcome) {
          case StagingOutcome::kAlreadyPresent:
            log::Line({"staging: already present, ", stagedLibrary});
            break;
          case StagingOutcome::kNoSource:
            log::Line({"staging: no copy, the program's own path is unknown"});
            break;
          case StagingOutcome::kCopied:
            log::Line({"staging: copied ", sourceLibrary, " to ", stagedLibrary});
            break;
          case StagingOutcome::kCopyFailed:
            log::Line({"staging: the copy failed, ", log::Piece::Error(staging.error)});
            break;
        }
        scriptHost.emplace();
        installed = true;
      })) {
    return 1;
  }
  if (!installed) return 0;
  const bool libraryEnded =
      RunUninstallSequence(L"\"" + stagedLibrary + L"\"", waitLimitMilliseconds, &run);
  if (run.Stopped()) return 1;
  return libraryEnded ? 0 : kExitLibraryStillRunning;
}

int Main(int argc, const wchar_t* const* argv) noexcept {
  int exitCode = 1;
  bool check = false;
  const char* summary = nullptr;
  RunSteps steps;
  std::string stepsSummary;
  log::RunLog runLog;
  bool allUsers = false;
  try {
    // Before anything else: no library from outside the system folder.
    utilities::system::LimitLibrarySearch();
    os::Os().processes.SuppressErrorDialogs();
    const Switches switches = ReadSwitches(argc, argv);
    if (switches.refused) {
      os::Os().clock.WriteStandardOutput(kUsage);
      return kExitRefusedSwitch;
    }
    if (switches.usage) {
      os::Os().clock.WriteStandardOutput(kUsage);
      return 0;
    }
    check = switches.check;
    allUsers = switches.allUsers;
    if (switches.log) {
      runLog.Start();
      if (switches.logFile.empty()) {
        runLog.OpenInTemporaryFolder();
      } else {
        runLog.Open(switches.logFile);
      }
    }
    if (check) {
      summary = "the check stopped on an unexpected error";
      if (log::Active()) {
        log::Line({"lornavesk_cleanup " LORNAVESK_VERSION_TEXT ", ",
                   os::Os().processes.GetModuleFileNameW()});
      }
      exitCode = RunCheck(allUsers);
      summary = CheckVerdict(exitCode);
    } else {
      exitCode = RunDriver(switches.waitMilliseconds, &steps);
    }
  } catch (...) {
    // What a check did not look at is not known to be gone: it ends with 2.
    exitCode = check ? kCheckUnknown : 1;
    steps.Stop();
  }
  // Every user's profiles come after the run as it always is, however that ended; what they
  // leave is logged and does not change the exit code.
  if (allUsers && !check && !steps.Run(Step::kAllUsers, CleanAllUsers)) {
    // The users not visited yet, whoever they are, still hold what they held.
    log::Line({"all users: stopped by an unexpected error, the users not visited are left"});
    log::Target(false);
  }
  if (!check && steps.Stopped()) {
    // What a stopped step had not reached is still there: the summary names those steps.
    try {
      stepsSummary = steps.Summary();
      summary = stepsSummary.c_str();
    } catch (...) {
      summary = "steps not finished after an unexpected error";
    }
  }
  runLog.Finish(exitCode, summary);
  return exitCode;
}

}  // namespace kelvo::driver
