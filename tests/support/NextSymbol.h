#pragma once

// For a library preloaded into a program under test: the C library's own function of a name the
// preloaded library defines itself, to pass the call on to.

#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>

template <typename TFunction>
TFunction *NextSymbol(const char *preloaded, const char *name)
{
    void *found = ::dlsym(RTLD_NEXT, name);
    if (!found) {
        std::fprintf(stderr, "%s: the C library has no %s\n", preloaded, name);
        std::abort();
    }
    return reinterpret_cast<TFunction *>(found);
}

// Declares `real`, the C library's own function of the name, in the function that takes its place.
#define NEXT(name) static auto *const real = NextSymbol<decltype(::name)>(PreloadedName, #name)
