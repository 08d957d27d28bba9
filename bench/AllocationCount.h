// What a benchmark counts of allocations: the library heap's, for every thread, through the
// link's --wrap of its allocation function (the target machctl_bench_allocations brings both),
// and the C heap's for the calling thread, through the malloc-counting preload (MallocCount.cpp)
// when it is loaded.
#ifndef MACHCTL_BENCH_ALLOCATIONCOUNT_H
#define MACHCTL_BENCH_ALLOCATIONCOUNT_H

namespace machctl_bench {

// The library heap's allocations since the start.
unsigned long LibraryHeapCalls();

// The preload's count for this thread, or a negative number without the preload.
long MallocCalls();

}  // namespace machctl_bench

#endif
