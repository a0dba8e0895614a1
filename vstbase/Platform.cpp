/*
 * Forwards each lock operation to the system's own primitive, so a thread that enters twice must
 * leave twice before another can enter.
 */
#include "vstbase/Platform.h"

#if defined(_WIN32)
ParamLock::ParamLock() {
    InitializeCriticalSection(&section);
}
ParamLock::~ParamLock() {
    DeleteCriticalSection(&section);
}
void ParamLock::enter() {
    EnterCriticalSection(&section);
}
void ParamLock::leave() {
    LeaveCriticalSection(&section);
}
bool ParamLock::tryEnter() {
    return TryEnterCriticalSection(&section) != 0;
}
#else
ParamLock::ParamLock() = default;
ParamLock::~ParamLock() = default;
void ParamLock::enter() {
    mutex.lock();
}
void ParamLock::leave() {
    mutex.unlock();
}
// Returns at once; a true result, even on re-entry, needs its own leave, and false needs none.
bool ParamLock::tryEnter() {
    return mutex.try_lock();
}
#endif
