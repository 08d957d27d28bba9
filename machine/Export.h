/// @file
/// Export macros of the two shared libraries.
///
/// MACHCTL_API marks what the machine-control library exports, MACHCTL_SUPPORT_API what the
/// timecode support library exports. On ELF both libraries are built with hidden visibility and
/// these macros open the exported interface; on Windows they become dllexport inside the library
/// being built and dllimport for its users. Code linked statically (the test executables)
/// defines MACHCTL_STATIC_LINK and gets plain declarations.
#ifndef MACHCTL_MACHINE_EXPORT_H
#define MACHCTL_MACHINE_EXPORT_H

#if defined(MACHCTL_STATIC_LINK)
#define MACHCTL_API
#define MACHCTL_SUPPORT_API
#define MACHCTL_SHARED_CLASS
#define MACHCTL_EXPORTED_TEMPLATE(...)
#elif defined(_WIN32)
#if defined(MACHCTL_BUILDING_LIBRARY)
#define MACHCTL_API __declspec(dllexport)
#else
#define MACHCTL_API __declspec(dllimport)
#endif
#if defined(MACHCTL_BUILDING_SUPPORT)
#define MACHCTL_SUPPORT_API __declspec(dllexport)
#else
#define MACHCTL_SUPPORT_API __declspec(dllimport)
#endif
// A class whose members live in both libraries is exported member by member on Windows.
#define MACHCTL_SHARED_CLASS
/// A standard template instance of the interface (the availability list): the DLL exports its
/// members. Its users instantiate their own: GCC exports none of the inline members (begin,
/// end, size), which a host built without optimisation would otherwise import and not find.
#if defined(MACHCTL_BUILDING_LIBRARY)
#define MACHCTL_EXPORTED_TEMPLATE(...) extern template class MACHCTL_API __VA_ARGS__;
#else
#define MACHCTL_EXPORTED_TEMPLATE(...)
#endif
#else
#define MACHCTL_API __attribute__((visibility("default")))
#define MACHCTL_SUPPORT_API __attribute__((visibility("default")))
#define MACHCTL_SHARED_CLASS __attribute__((visibility("default")))
#define MACHCTL_EXPORTED_TEMPLATE(...)
#endif

#endif
