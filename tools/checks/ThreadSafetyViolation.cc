// Must NOT compile under tools/check-thread-safety.sh: it touches a guarded
// member without its lock and calls a function that requires a lock it does
// not hold. It proves the annotations are live, not empty macros.
#include "platform/sync/ZoMutex.h"

namespace {

class Counter {
 public:
  void Unlocked() { ++m_value; }  // error: writing m_value without m_mutex
  void Helper() IDX_REQUIRES(m_mutex) { ++m_value; }
  void CallsHelper() { Helper(); }  // error: calling Helper without m_mutex
  void Locked() {
    ZoMutexLock hold(m_mutex);
    ++m_value;
  }

 private:
  ZoMutex m_mutex;
  int m_value IDX_GUARDED_BY(m_mutex) = 0;
};

}  // namespace

int main() {
  Counter counter;
  counter.Unlocked();
  counter.CallsHelper();
  counter.Locked();
  return 0;
}
