#pragma once

#include <QString>

// Raises the calling thread to the highest scheduling priority the system
// grants this user, for a thread whose timing a device depends on (the
// stream to a laser DAC runs dry if the thread is kept off the processor for
// longer than the device holds). Returns what was granted, for the log.
//
// Linux: the real-time FIFO policy at a modest priority where the user may
// have it (root, CAP_SYS_NICE or RLIMIT_RTPRIO above 0), else the lowest nice
// value RLIMIT_NICE allows, else nothing changes. Windows: the time-critical
// priority of the process's class, which every user may set.
QString RaiseCurrentThreadPriority();

// What the calling thread runs at now, coarsely: how punctually it can
// expect its timers to wake it on a busy machine.
enum class ThreadPriority {
    Normal,   // what every thread gets: wakes late when the processors are busy
    Raised,   // a lower nice value (Linux), time-critical (Windows)
    RealTime, // a real-time policy: runs before every ordinary thread
};
ThreadPriority CurrentThreadPriority();
