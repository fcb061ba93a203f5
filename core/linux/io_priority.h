// The kernel's I/O-priority constants, declared here because the kernel's own
// <linux/ioprio.h> (from linux-libc-dev 6.1.194 on) is not valid C++: it declares a
// helper taking a parameter named `class`. The values are part of the system-call ABI.
#pragma once

namespace quellix::ioprio {

inline constexpr int kWhoProcess = 1;  // IOPRIO_WHO_PROCESS
inline constexpr int kClassShift = 13;  // IOPRIO_CLASS_SHIFT
inline constexpr int kClassIdle = 3;  // IOPRIO_CLASS_IDLE

constexpr int Value(int ioClass, int data)
{
    return (ioClass << kClassShift) | data;
}

constexpr int ClassOf(int value)
{
    return (value >> kClassShift) & 0x7;
}

}  // namespace quellix::ioprio
