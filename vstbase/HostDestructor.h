// Destruction of the polymorphic objects that cross to the host: the effect's class tree, the
// interface object and the host's note resolver.
//
// A Windows host built with Microsoft's compiler keeps ONE table slot for a virtual destructor,
// where the class declares it: a deleting destructor that takes a flags word and frees the
// memory after destroying when bit 0 is set. GCC's ABI gives a virtual destructor two slots, so
// on Windows these classes keep a non-virtual destructor and declare that one slot themselves, as
// their first virtual operation; each class in such a tree declares its own, so that the slot
// destroys the whole object. Elsewhere they keep the platform's ordinary virtual destructor.
//
// In a class body, in place of the destructor declaration:
//   TRELM_ROOT_DESTRUCTOR(Class);            first class of a tree
//   TRELM_DERIVED_DESTRUCTOR(Class);         every class derived from it
// either may be followed by `= default` or a body instead of the semicolon. Delete such an object
// through a base pointer with deleteThroughTable.
#pragma once

#include <new>
#include <type_traits>

#if defined(_WIN32)
#define TRELM_HOST_DELETING_SLOT 1

// Bit 0 of the deleting slot's flags: free the memory after destroying.
constexpr unsigned kDestroyAndFree = 1u;

// Body of every class's deleting slot: destroys the object as the class that owns the slot (the
// most derived one, since the call goes through the table), frees it if asked, answers its
// address.
template <class T> void* destroyThroughSlot(T* self, unsigned flags) {
    self->~T();
    if ((flags & kDestroyAndFree) != 0) {
        ::operator delete(static_cast<void*>(self));
    }
    return self;
}

#define TRELM_ROOT_DESTRUCTOR(Class)                                                               \
    virtual void* deletingDestructor(unsigned flags) {                                             \
        return destroyThroughSlot(this, flags);                                                    \
    }                                                                                              \
    ~Class()
#define TRELM_DERIVED_DESTRUCTOR(Class)                                                            \
    void* deletingDestructor(unsigned flags) override {                                            \
        return destroyThroughSlot(this, flags);                                                    \
    }                                                                                              \
    ~Class()

template <class T> void deleteThroughTable(T* object) {
    if (object != nullptr) {
        object->deletingDestructor(kDestroyAndFree);
    }
}
#else
#define TRELM_ROOT_DESTRUCTOR(Class) virtual ~Class()
#define TRELM_DERIVED_DESTRUCTOR(Class) ~Class() override

template <class T> void deleteThroughTable(T* object) {
    delete object;
}
#endif

// Fails the build on Windows when Class inherits its deleting slot instead of declaring its own,
// which would destroy only a base part of the object.
#if defined(TRELM_HOST_DELETING_SLOT)
#define TRELM_CHECK_OWN_DELETING_SLOT(Class)                                                       \
    static_assert(                                                                                 \
        std::is_same<decltype(&Class::deletingDestructor), void* (Class::*)(unsigned)>::value,     \
        #Class " declares its own deleting slot")
#else
#define TRELM_CHECK_OWN_DELETING_SLOT(Class) static_assert(true, "")
#endif
