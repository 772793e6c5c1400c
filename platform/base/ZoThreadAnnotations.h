// Lock rules the compiler checks: clang's thread-safety annotations.
//
// With clang and -Wthread-safety, a member marked IDX_GUARDED_BY(m_mutex) may
// only be touched with m_mutex held, a function marked IDX_REQUIRES(m_mutex)
// only called with it held, and so on; our lock types (ZoMutex, the Jx
// critical sections and monitors) are declared capabilities so that their
// enter/leave pairs are tracked. CI builds the libraries once with clang and
// -Wthread-safety -Werror. With other compilers the macros are empty.
//
// Thread contract: macros only.
#pragma once

#if defined(__clang__)
#define IDX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define IDX_THREAD_ANNOTATION(x)
#endif

// On a class: objects of it are locks ("mutex").
#define IDX_CAPABILITY(name) IDX_THREAD_ANNOTATION(capability(name))
// On a class: a holder that takes a lock in its constructor and gives it back
// in its destructor.
#define IDX_SCOPED_CAPABILITY IDX_THREAD_ANNOTATION(scoped_lockable)

// On a member: read or written only with the lock held.
#define IDX_GUARDED_BY(lock) IDX_THREAD_ANNOTATION(guarded_by(lock))
// On a pointer member: what it points to is guarded by the lock.
#define IDX_PT_GUARDED_BY(lock) IDX_THREAD_ANNOTATION(pt_guarded_by(lock))

// On a function: the caller holds (or must not hold) the locks.
#define IDX_REQUIRES(...) IDX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define IDX_EXCLUDES(...) IDX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// On a function: it takes or gives back the locks (no argument: the object
// itself).
#define IDX_ACQUIRE(...) IDX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define IDX_RELEASE(...) IDX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// It takes the lock when it returns `result`.
#define IDX_TRY_ACQUIRE(...) IDX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The shared (reader) forms.
#define IDX_TRY_ACQUIRE_SHARED(...) \
  IDX_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
#define IDX_RELEASE_SHARED(...) IDX_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))

// On a function that returns a lock by reference.
#define IDX_RETURN_CAPABILITY(lock) IDX_THREAD_ANNOTATION(lock_returned(lock))

// On the few functions the analysis cannot follow (the lock primitives
// themselves); say why beside each use.
#define IDX_NO_THREAD_SAFETY_ANALYSIS IDX_THREAD_ANNOTATION(no_thread_safety_analysis)
