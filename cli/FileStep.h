// FileStep.h: one step of a file command (loading its input, saving its output) with the report
// of the step's failure on the file it concerns.
#pragma once

#include <functional>
#include <string>

namespace monoka::cli {

// Runs Step. A library exception or a lack of memory inside it is reported as File's failure
// ("monoka-cli: FILE: MESSAGE") and gives 1; any other exception passes through. 0 when Step
// finished.
int RunFileStep(const std::string& File, const std::function<void()>& Step);

}  // namespace monoka::cli
