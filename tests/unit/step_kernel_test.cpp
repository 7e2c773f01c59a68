// The kernel of the coding loops' steps (model.h): the processor's own
// instructions where it has them, the baseline where the environment asks
// for it. ctest runs the known answers, the round trips and the coding loops
// a second time with ZOV_KERNEL=baseline (tests/CMakeLists.txt), so that a
// machine that chooses x86-64-v3 checks both builds against the same bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <cstring>
#include <string>

#include "model/model.h"

namespace zov::model {
namespace {

TEST(StepKernel, ChosenFromTheProcessorUnlessTheBaselineIsForced) {
    const std::string chosen = stepKernel();
    std::cout << "step kernel: " << chosen << '\n';
    const char* forced = std::getenv("ZOV_KERNEL");
    if (forced != nullptr && std::strcmp(forced, "baseline") == 0) {
        EXPECT_EQ(chosen, "baseline");
        return;
    }
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    // (Every processor with these three has the rest of x86-64-v3.)
    const bool v3 =
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("fma");
    EXPECT_EQ(chosen, v3 ? "x86-64-v3" : "baseline");
#else
    EXPECT_EQ(chosen, "baseline");
#endif
    // The choice is made once and kept.
    EXPECT_EQ(std::string(stepKernel()), chosen);
}

}  // namespace
}  // namespace zov::model
