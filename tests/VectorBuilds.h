// VectorBuilds.h: tests of a fast path's builds (scalar, AVX2, AVX-512 ...) as one test per build,
// so that a build this processor cannot run shows as a skipped test that says what the processor
// lacks, instead of being left out in silence.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace monoka::test {

// A build's name in the test names, and what it needs: Supported (null: every x86-64 processor
// runs it) and the instructions to name when the processor lacks them. A test's build derives
// from it, adding the build's functions or its choice.
struct TBuildNeeds {
    const char* Name;
    bool (*Supported)() = nullptr;
    const char* Instructions = nullptr;
};

// GoogleTest shows a parameter by this: the build's name.
inline std::ostream& operator<<(std::ostream& Out, const TBuildNeeds& Build) { return Out << Build.Name; }

// A test over builds; a build the processor cannot run is skipped before the test's body.
template <class TBuild> class TBuildTest : public ::testing::TestWithParam<TBuild> {
protected:
    void SetUp() override
    {
        const TBuildNeeds& Needs = this->GetParam();
        if (Needs.Supported && !Needs.Supported()) GTEST_SKIP() << "the processor lacks " << Needs.Instructions;
    }
};

// Names each instance after its build: Suite/Fixture.Test/avx2.
struct TBuildTestName {
    template <class TBuild> std::string operator()(const ::testing::TestParamInfo<TBuild>& Info) const { return Info.param.Name; }
};

}  // namespace monoka::test
