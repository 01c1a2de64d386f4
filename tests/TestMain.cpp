// TestMain.cpp: the test programs' main. A test skips only when something it needs is absent (a
// tool, the processor's instructions for the build it tests), and says which: a run whose tests
// passed or skipped, each skip with its reason, prints one line per skip that CTest's skip pattern
// matches (tests/CMakeLists.txt). GoogleTest also marks the tests of a
// suite whose set-up failed as skipped, without a reason; that run fails, prints no such line and
// so shows as failed, as does a skip without a reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int Argc, char** Argv)
{
    ::testing::InitGoogleTest(&Argc, Argv);
    const int Status = RUN_ALL_TESTS();
    const ::testing::UnitTest& Unit = *::testing::UnitTest::GetInstance();
    std::vector<std::string> Skips;
    bool Unexplained = false;
    for (int S = 0; S < Unit.total_test_suite_count(); ++S) {
        const ::testing::TestSuite& Suite = *Unit.GetTestSuite(S);
        for (int T = 0; T < Suite.total_test_count(); ++T) {
            const ::testing::TestInfo& Info = *Suite.GetTestInfo(T);
            if (!Info.should_run() || !Info.result()->Skipped()) continue;
            std::string Reason;
            for (int P = 0; P < Info.result()->total_part_count(); ++P) {
                const ::testing::TestPartResult& Part = Info.result()->GetTestPartResult(P);
                if (Part.skipped()) Reason += Part.message();
            }
            if (Reason.empty()) Unexplained = true;
            Skips.push_back(std::string(Suite.name()) + "." + Info.name() + ": " + Reason);
        }
    }
    if (Status != 0) return Status;
    if (Unexplained) {
        std::fputs("a test was skipped without saying why\n", stderr);
        return 1;
    }
    for (const std::string& Skip : Skips) std::printf("monoka-tests: skipped %s\n", Skip.c_str());
    return 0;
}
