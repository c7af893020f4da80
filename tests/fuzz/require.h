// What every fuzzer stops on: a property of its target that an input broke.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace kelvo::testing {

// Ends the run, naming the property, unless it holds; libFuzzer keeps the input that broke it.
inline void Require(bool holds, const char* property) {
  if (!holds) {
    std::fprintf(stderr, "broken: %s\n", property);
    std::abort();
  }
}

}  // namespace kelvo::testing
