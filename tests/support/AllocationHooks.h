// Replaces the test program's global operator new and delete, so that a test sees every
// allocation; include it in one source file of a program only. Each operator new first calls
// trelm_test::onAllocation(), which the including test defines: false makes that allocation fail
// (std::bad_alloc, or a null pointer from the nothrow forms).
//
// With TRELM_TEST_HOOK_MALLOC_AND_LOCKS defined before the include, malloc, calloc and realloc
// report to onAllocation() as well (they never fail), and every pthread_mutex_lock to
// trelm_test::onLock(). Sanitizer runtimes own these functions, so there (TRELM_TEST_SANITIZED)
// only operator new is seen and no lock.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TRELM_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TRELM_TEST_SANITIZED 1
#endif
#endif

#if defined(TRELM_TEST_HOOK_MALLOC_AND_LOCKS) && !defined(TRELM_TEST_SANITIZED)
#include <dlfcn.h>
#include <pthread.h>
#endif

#if defined(__GNUC__) && !defined(__clang__)
// The replaced operators below pair new with free on purpose: both ends are ours.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace trelm_test {
bool onAllocation();
#if defined(TRELM_TEST_HOOK_MALLOC_AND_LOCKS)
void onLock(const void* mutex);
#endif
} // namespace trelm_test

void* operator new(std::size_t size) {
    if (!trelm_test::onAllocation()) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return trelm_test::onAllocation() ? std::malloc(size == 0 ? 1 : size) : nullptr;
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

#if defined(TRELM_TEST_HOOK_MALLOC_AND_LOCKS) && !defined(TRELM_TEST_SANITIZED)
extern "C" {
extern void* __libc_malloc(std::size_t);
extern void* __libc_calloc(std::size_t, std::size_t);
extern void* __libc_realloc(void*, std::size_t);

void* malloc(std::size_t size) {
    trelm_test::onAllocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    trelm_test::onAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    trelm_test::onAllocation();
    return __libc_realloc(p, size);
}

int pthread_mutex_lock(pthread_mutex_t* m) {
    using Lock = int (*)(pthread_mutex_t*);
    static Lock next = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    trelm_test::onLock(m);
    return next(m);
}
}
#endif
