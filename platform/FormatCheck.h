// MACHCTL_PRINTF(string, first): the compiler checks a printf-style function's format (the
// string-th parameter) against its arguments (from the first-th). GCC for Windows would check
// against the Microsoft runtime's formats by default; the library formats with the C standard's
// (mingw's own printf family), so it asks for those. Internal.
#ifndef MACHCTL_PLATFORM_FORMATCHECK_H
#define MACHCTL_PLATFORM_FORMATCHECK_H

#if defined(__clang__)
#define MACHCTL_PRINTF(string, first) __attribute__((format(printf, string, first)))
#elif defined(__GNUC__)
#define MACHCTL_PRINTF(string, first) __attribute__((format(gnu_printf, string, first)))
#else
#define MACHCTL_PRINTF(string, first)
#endif

#endif
