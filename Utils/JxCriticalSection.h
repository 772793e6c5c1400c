// A critical section within the process and its scoped holder.
//
// JxCriticalSection owns a platform JxCriticalSectionH. It is re-entrant: the
// thread that holds it may enter again and leaves as often as it entered.
// JxCriticalSectionLock enters a section for its own lifetime; built on null
// it does nothing at either end. It always blocks: code that needs a bounded
// wait calls enter(false) itself.
//
// Thread contract: safe for concurrent access; leave() only on the thread that
// entered. A section must not be destroyed while held.
//
// Ownership: the section owns its handle (null after destruction); the holder
// borrows the section, which must outlive it.
#pragma once

#include "platform/base/ZoThreadAnnotations.h"
#include "platform/sync/JxSync.h"

// A lock to the thread-safety analysis; the inline bodies forward to the
// handle, which the analysis would count as another lock, so they are not
// analysed themselves.
class IDX_CAPABILITY("mutex") JxCriticalSection {
 public:
  // Throws the const char* "Not enough memory to initialize JxCriticalSection"
  // when the handle cannot be allocated.
  JxCriticalSection();
  ~JxCriticalSection();
  JxCriticalSection(const JxCriticalSection&) = delete;
  JxCriticalSection& operator=(const JxCriticalSection&) = delete;

  // With `wait`, blocks until held and returns true; without, makes one
  // attempt that never blocks and returns whether the section is now held.
  bool enter(bool wait) IDX_TRY_ACQUIRE(true) IDX_NO_THREAD_SAFETY_ANALYSIS {
    return m_handle->enter(wait);
  }
  void leave() IDX_RELEASE() IDX_NO_THREAD_SAFETY_ANALYSIS { m_handle->leave(); }

 private:
  JxCriticalSectionH* m_handle;
};

class IDX_SCOPED_CAPABILITY JxCriticalSectionLock {
 public:
  explicit JxCriticalSectionLock(JxCriticalSection* section)
      IDX_ACQUIRE(section) IDX_NO_THREAD_SAFETY_ANALYSIS : m_section(section) {
    if (m_section != nullptr) (void)m_section->enter(true);  // a blocking enter always succeeds
  }
  ~JxCriticalSectionLock() IDX_RELEASE() IDX_NO_THREAD_SAFETY_ANALYSIS {
    if (m_section != nullptr) m_section->leave();
  }
  JxCriticalSectionLock(const JxCriticalSectionLock&) = delete;
  JxCriticalSectionLock& operator=(const JxCriticalSectionLock&) = delete;

 private:
  JxCriticalSection* m_section;  // borrowed; may be null
};
