// Pages.h: fresh memory mapped at once instead of page by page.
#pragma once

#include <cstddef>

namespace monoka {

// Maps the pages that lie wholly within Bytes bytes from Data, as for writing, in one system call,
// instead of one page fault per page at the first write of each. On the virtual machines we
// measured, a fault costs about 12 microseconds, and a page mapped this way about half of that
// once it is first written: a 12-megapixel conversion met some 1,900 faults, a sixth of its time.
// Blocks of fewer than four pages are left alone, and so is a system without the call. The
// memory's content is unchanged.
void PrefaultPages(void* Data, std::size_t Bytes);

}  // namespace monoka
