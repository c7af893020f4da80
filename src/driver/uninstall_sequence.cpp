#include "driver/uninstall_sequence.h"

#include <exception>
#include <iterator>
#include <string>

#include "driver/chrome_extension.h"
#include "driver/firefox_extension.h"
#include "utilities/log/run_log.h"
#include "utilities/platform/machine.h"
#include "utilities/process/command_runner.h"
#include "utilities/system/library_check.h"
#include "utilities/system/locations.h"

namespace kelvo::driver {
namespace {

namespace os = kelvo::utilities::platform;
namespace sys = kelvo::utilities::system;
namespace log = kelvo::utilities::log;

// Whether rundll32 can call the entry of the library named between the quotes. One that it
// cannot call would have it put up a dialog that the wait would hang on, so it is read as data
// first; the machine is the running program's, which is that of the rundll32 it starts.
bool IsRunnable(const std::wstring& quotedLibraryPath) {
  std::wstring path = quotedLibraryPath;
  if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"') {
    path = path.substr(1, path.size() - 2);
  }
  const sys::LibraryVerdict verdict =
      sys::CheckLibrary(path, os::Os().processes.ProcessMachine(), "DLLOnUninstallEraseAll");
  log::Line({"library check: ", sys::DescribeVerdict(verdict), ", ", path});
  if (verdict != sys::LibraryVerdict::kRunnable) {
    log::Line({"library run: skipped, rundll32 could not call it"});
    return false;
  }
  return true;
}

// How lines name each step.
const char* const kStepNames[] = {"staging", "library run", "Firefox", "Chrome", "all users"};

}  // namespace

bool RunSteps::Run(Step step, const std::function<void()>& body) noexcept {
  const auto index = static_cast<std::size_t>(step);
  try {
    body();
    states_[index] = State::kFinished;
    return true;
  } catch (const std::exception& error) {
    // Logged here, while the exception and its text still live.
    log::Line({"step ", kStepNames[index], ": stopped by an unexpected error: ", error.what()});
  } catch (...) {
    log::Line({"step ", kStepNames[index], ": stopped by an unexpected error"});
  }
  states_[index] = State::kStopped;
  return false;
}

bool RunSteps::Stopped() const noexcept {
  if (stopped_) return true;
  for (std::size_t i = 0; i <= static_cast<std::size_t>(Step::kChrome); ++i) {
    if (states_[i] == State::kStopped) return true;
  }
  return false;
}

std::string RunSteps::Summary() const {
  std::string names;
  // A step of the run itself that had not run when the run stopped did not finish either.
  bool after = stopped_;
  for (std::size_t i = 0; i < std::size(states_); ++i) {
    const bool own = i <= static_cast<std::size_t>(Step::kChrome);
    if (states_[i] == State::kStopped || (own && after && states_[i] == State::kNotRun)) {
      names += names.empty() ? kStepNames[i] : std::string(", ") + kStepNames[i];
    }
    after = after || states_[i] == State::kStopped;
  }
  return "steps not finished after an unexpected error: " + names;
}

bool RunUninstallSequence(std::wstring quotedLibraryPath,
                          std::optional<std::uint32_t> waitLimitMilliseconds, RunSteps* steps) {
  if (quotedLibraryPath.empty()) {
    return true;
  }
  RunSteps own;
  RunSteps& run = steps != nullptr ? *steps : own;
  bool libraryEnded = true;

  run.Run(Step::kLibraryRun, [&] {
    // Without the system folder the host would be "\rundll32.exe" at the root of the current
    // drive, where any user may put a program: the library run is skipped instead.
    const std::wstring systemFolder = utilities::system::GetSystemFolder();
    if (systemFolder.empty()) {
      log::Line({"library run: skipped, no system folder"});
    } else if (IsRunnable(quotedLibraryPath)) {
      const std::wstring command =
          systemFolder + L"\\rundll32.exe;" + quotedLibraryPath + L",DLLOnUninstallEraseAll";
      libraryEnded = utilities::process::RunCommand(utilities::process::ToNarrow(command),
                                                    waitLimitMilliseconds) !=
                     utilities::process::RunEnd::kStillRunning;
    }
  });
  // The Firefox folder is left whatever became of the library, and the Chrome keys whatever
  // became of the Firefox folder: neither has anything to do with the other.
  run.Run(Step::kFirefox, RemoveFirefoxExtension);
  run.Run(Step::kChrome, DeregisterChromeExtension);
  return libraryEnded;
}

}  // namespace kelvo::driver
