// Pages.h: fresh memory mapped at once instead of page by page.
#pragma once

#include <cstddef>

namespace monoka {

// Maps the pages that lie wholly within Bytes bytes from Data, as for writing, in one system call,
// instead of one page fault per page at the first write of each: on virtual machines a fault is
// costly, and a page mapped this way costs about half as much when it is first written (the
// figures in bench/README.md). Blocks of fewer than four pages are left alone, and so is a system
// without the call. The memory's content is unchanged.
void PrefaultPages(void* Data, std::size_t Bytes);

}  // namespace monoka
