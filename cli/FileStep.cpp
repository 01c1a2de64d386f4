// FileStep.cpp: one step of a file command with the report of the step's failure on the file it
// concerns.
#include "cli/FileStep.h"

#include "cli/CliOptions.h"
#include "platform/Exceptions.h"

#include <new>

namespace monoka::cli {

int RunFileStep(const std::string& File, const std::function<void()>& Step)
{
    try {
        Step();
    } catch (const Exception& E) {
        return ReportFileFailure(File, E.Message());
    } catch (const std::bad_alloc&) {
        return ReportFileFailure(File, OutOfMemoryMessage);
    }
    return 0;
}

}  // namespace monoka::cli
