#pragma once
// Marks where one thread hands data to another through a queue that
// ThreadSanitizer cannot see into: Qt from the distribution is not built with
// it, so the mutex of Qt's posted-event queue and the semaphore of a blocking
// queued call (both futex based) order nothing as far as the checker knows.
// The sender calls HandOverRelease(token) after its last write of what it
// hands over, the receiver HandOverAcquire(token) before its first read.
//
// This only adds the ordering that the queue really gives, for one hand-over
// at a time: use a token of its own for each (a fresh heap object, so that no
// later hand-over at the same address inherits the ordering of an earlier
// one). It hides no race between accesses made outside that hand-over.
// Without ThreadSanitizer both calls are empty.

#if defined(__SANITIZE_THREAD__)
#define ZISP_HANDOVER_ANNOTATED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZISP_HANDOVER_ANNOTATED 1
#endif
#endif

#if defined(ZISP_HANDOVER_ANNOTATED)
#include <sanitizer/tsan_interface.h>
#endif

namespace zisp {

inline void HandOverRelease([[maybe_unused]] const void* token) {
#if defined(ZISP_HANDOVER_ANNOTATED)
  __tsan_release(const_cast<void*>(token));
#endif
}

inline void HandOverAcquire([[maybe_unused]] const void* token) {
#if defined(ZISP_HANDOVER_ANNOTATED)
  __tsan_acquire(const_cast<void*>(token));
#endif
}

}  // namespace zisp
