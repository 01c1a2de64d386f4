// FileStep.cpp: one step of a file command with the report of the step's failure on the file it
// concerns.
#include "cli/FileStep.h"

#include "cli/Diagnostics.h"

namespace monoka::cli {

int RunFileStep(const std::string& File, const std::function<void()>& Step)
{
    try {
        Step();
    } catch (...) {
        return ReportFileFailure(File, CurrentFailure());
    }
    return 0;
}

}  // namespace monoka::cli
