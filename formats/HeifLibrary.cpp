// HeifLibrary.cpp: libheif loaded by its file name (the package's soname, found when the build was
// configured), once, and never unloaded: its decoders' threads and plugins live as long as we do.
#include "formats/HeifLibrary.h"

#include <dlfcn.h>

namespace monoka {

const THeifLibrary* HeifLibrary()
{
    static const THeifLibrary* Loaded = []() -> const THeifLibrary* {
        void* Handle = dlopen(MONOKA_HEIF_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!Handle) return nullptr;
        static THeifLibrary Library;
        bool Complete = true;
#define MONOKA_HEIF_BIND(Name)                                                  \
    Library.Name = reinterpret_cast<decltype(&::Name)>(dlsym(Handle, #Name)); \
    Complete = Complete && Library.Name;
        MONOKA_HEIF_FUNCTIONS(MONOKA_HEIF_BIND)
#undef MONOKA_HEIF_BIND
        return Complete ? &Library : nullptr;
    }();
    return Loaded;
}

}  // namespace monoka
