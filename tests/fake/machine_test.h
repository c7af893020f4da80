// The fixture of the host tests: a fresh fake machine installed as the machine that the program
// talks to, and the process-wide caches forgotten.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "fake/fake_machine.h"
#include "fake/installed_machine.h"
#include "utilities/system/locations.h"

namespace kelvo::testing {

// Names a parameterised case after its `name` field.
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& testCase) const {
    return testCase.param.name;
  }
};

class MachineTest : public ::testing::Test {
 protected:
  MachineTest() { utilities::system::testing::ResetCaches(); }
  ~MachineTest() override { utilities::system::testing::ResetCaches(); }

  FakeMachine machine;

 private:
  os::ScopedMachine scope_{machine.Doors()};
};

}  // namespace kelvo::testing
