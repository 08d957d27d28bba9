// Relaxed atomic access to plain fields of the exported classes.
//
// Hosts read a machine's state, flags, shuttle speed, timecode format and capability word
// without its lock while another thread may be writing them. The fields keep their declared
// types (the class layout is part of the interface), so they are read and written through the
// compiler's atomic built-ins, which GCC, Clang and mingw-w64 provide for any object of 1, 2,
// 4 or 8 bytes. Relaxed order is enough: each field is a value of its own, not a guard for
// other data. Internal: not part of the exported interface.
#ifndef MACHCTL_PLATFORM_RELAXEDATOMIC_H
#define MACHCTL_PLATFORM_RELAXEDATOMIC_H

namespace machctl {

template <typename T>
T RelaxedLoad(const T& field) {
    T value;
    __atomic_load(&field, &value, __ATOMIC_RELAXED);
    return value;
}

template <typename T>
void RelaxedStore(T& field, T value) {
    __atomic_store(&field, &value, __ATOMIC_RELAXED);
}

// Sets bits of an integer field in one atomic step.
template <typename T>
void RelaxedSetBits(T& field, T bits) {
    __atomic_fetch_or(&field, bits, __ATOMIC_RELAXED);
}

}  // namespace machctl

#endif
