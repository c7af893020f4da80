#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kelvo::driver {

// The steps of a run, in their order: staging (the product folder looked for, the library staged,
// the script host made), the library run, Firefox, Chrome, and with "/ALLUSERS" every user.
enum class Step { kStaging, kLibraryRun, kFirefox, kChrome, kAllUsers };

// What became of each step of one run. A step stands alone: an unexpected error (an exception)
// that stops one is logged ("step <name>: stopped by an unexpected error"), and the next step
// runs all the same. Only staging keeps the steps after it from running: without a known product
// folder nothing runs.
class RunSteps {
 public:
  // Runs `body` as `step`; true when it ran to its end, false when an exception left it.
  bool Run(Step step, const std::function<void()>& body) noexcept;
  // An unexpected error came outside every step: the steps not run yet do not finish.
  void Stop() noexcept { stopped_ = true; }
  // Whether an unexpected error stopped a step of the run itself (staging to Chrome), or came
  // outside every step.
  bool Stopped() const noexcept;
  // For the summary of a stopped run: "steps not finished after an unexpected error: " and the
  // names of the steps that did not run to their end, in their order ("library run, Firefox"):
  // each that was stopped, and each of the run itself that had not run when one was stopped
  // (after staging, the rest). All users are among them only when they were stopped themselves.
  std::string Summary() const;

 private:
  enum class State { kNotRun, kFinished, kStopped };
  State states_[5] = {};
  bool stopped_ = false;
};

// Has rundll32.exe call the staged library's "DLLOnUninstallEraseAll" and waits for it to end,
// then removes the Firefox extension, then deregisters the Chrome extension: each a step of
// `steps` (a sequence of its own when none is given), run whatever the one before it gave, also
// when an unexpected error stopped it. The library is first read as data: unless it is a DLL
// for this program's machine that exports the entry, rundll32 is not started at all.
// `quotedLibraryPath` is the library's path between double quotes; when it is empty nothing runs.
// Without `waitLimitMilliseconds` the wait for the library lasts until its process has ended;
// with it ("/WAIT"), at most about that long, and the browser steps follow all the same. True,
// but for a library whose process was still running when the wait reached its limit: false.
bool RunUninstallSequence(std::wstring quotedLibraryPath,
                          std::optional<std::uint32_t> waitLimitMilliseconds = std::nullopt,
                          RunSteps* steps = nullptr);

}  // namespace kelvo::driver
