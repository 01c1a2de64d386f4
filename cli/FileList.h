// FileList.h: the names of convert's --files-from lists, for batches longer than a command line.
#pragma once

#include <string>
#include <vector>

namespace monoka::cli {

// Reads the list Name ("-": standard input; any file that can be read, also a pipe or a FIFO,
// as a shell's <(find ...) gives) and appends its names to Names. The names end in a line end
// ('\n'), or in NUL when NullSeparated (find -print0), and are taken byte for byte as they stand:
// an empty one is skipped, nothing else is trimmed, so a CR before the line end belongs to the
// name, as with xargs -d '\n' and tar -T. A last name without its end counts. A list that cannot
// be read raises TUsageError, naming it and the system's reason.
void ReadFileList(const std::string& Name, bool NullSeparated, std::vector<std::string>& Names);

}  // namespace monoka::cli
