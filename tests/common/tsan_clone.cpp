// ThreadSanitizer builds only. Qt starts child processes with clone(CLONE_VM | CLONE_VFORK).
// The sanitizer's clone interceptor then does its after-fork bookkeeping in the child, on the
// parent's own memory, and the parent's threads lose what orders them from then on: every
// report after the first QProcess start would be suspect. A clone that shares the memory goes
// straight to the C library; any other keeps the interceptor.
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...)
{
    va_list more;
    va_start(more, arg);
    auto* parent_tid = va_arg(more, pid_t*);
    void* tls = va_arg(more, void*);
    auto* child_tid = va_arg(more, pid_t*);
    va_end(more);
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const Clone libc = [] {
        void* handle = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
        return handle ? reinterpret_cast<Clone>(dlsym(handle, "clone")) : nullptr;
    }();
    static const Clone intercepted = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    const Clone real = (flags & CLONE_VM) && libc ? libc : intercepted;
    return real(fn, stack, flags, arg, parent_tid, tls, child_tid);
}
