// FileStep.h: one step of a file command (loading its input, saving its output) with the report
// of the step's failure on the file it concerns.
#pragma once

#include <functional>
#include <string>

namespace monoka::cli {

// Runs Step. Whatever it raises is reported as File's failure (ReportFileFailure: the file
// named once) and gives 1; 0 when Step finished.
int RunFileStep(const std::string& File, const std::function<void()>& Step);

}  // namespace monoka::cli
