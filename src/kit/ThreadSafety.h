// Clang's thread-safety annotations: which mutex guards a member, which a
// function must hold or must not hold, which it takes or gives back. A clang
// build with -Wthread-safety checks every access against them at compile
// time; other compilers see nothing (the macros are empty).
#pragma once

#if defined(__clang__)
#define KIT_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KIT_THREAD_ANNOTATION(x)
#endif

// A type that is a lock (kit::Mutex), or a scoped holder of one (kit::MutexLock).
#define CAPABILITY(name) KIT_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY KIT_THREAD_ANNOTATION(scoped_lockable)

// A member read or written only with the mutex held; a pointer member whose
// target is.
#define GUARDED_BY(mutex) KIT_THREAD_ANNOTATION(guarded_by(mutex))
#define PT_GUARDED_BY(mutex) KIT_THREAD_ANNOTATION(pt_guarded_by(mutex))

// A function called with the mutex held, or with it not held (it takes it).
#define REQUIRES(...) KIT_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) KIT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// A function that takes the mutex and returns holding it, or gives it back.
#define ACQUIRE(...) KIT_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KIT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KIT_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

// A function after which the analysis takes the mutex as held.
#define ASSERT_CAPABILITY(mutex) KIT_THREAD_ANNOTATION(assert_capability(mutex))
// A function that returns the given mutex.
#define RETURN_CAPABILITY(mutex) KIT_THREAD_ANNOTATION(lock_returned(mutex))

// A function the analysis does not look into; for the few places whose
// locking it cannot follow, each with a comment that says why.
#define NO_THREAD_SAFETY_ANALYSIS KIT_THREAD_ANNOTATION(no_thread_safety_analysis)
