/*
 * Os() returns the Machine that the newest live ScopedMachine installed, else DefaultMachine();
 * each scope restores the previous one, so scopes must end in reverse order.
 */
#include "utilities/platform/machine.h"

namespace kelvo::utilities::platform {
namespace {

const Machine* g_installed = nullptr;

}  // namespace

const Machine& Os() { return g_installed != nullptr ? *g_installed : DefaultMachine(); }

ScopedMachine::ScopedMachine(const Machine& machine) : previous_(g_installed) {
  g_installed = &machine;
}

ScopedMachine::~ScopedMachine() { g_installed = previous_; }

}  // namespace kelvo::utilities::platform
