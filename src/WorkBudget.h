// The opt-in work budget of one search (kVu::SearchBudget): units of work
// counted against a limit, and whether one was refused.
#ifndef VU_SRC_WORKBUDGET_H
#define VU_SRC_WORKBUDGET_H

namespace vu {

struct WorkBudget {
  unsigned long long fLimit = 0;  // 0: no limit
  unsigned long long fUsed = 0;
  bool fTruncated = false;  // a unit was refused

  bool Limited() const { return fLimit != 0; }
  // Units still allowed; all ones without a limit.
  unsigned long long Left() const {
    if (fLimit == 0) return ~0ull;
    return fUsed >= fLimit ? 0 : fLimit - fUsed;
  }
  // Counts one unit about to be spent; false, and fTruncated, when none is
  // left.
  bool Take() {
    if (Left() == 0) {
      fTruncated = true;
      return false;
    }
    ++fUsed;
    return true;
  }
  // Counts `units` about to be spent, or as many of them as are left, and
  // returns how many; fTruncated when that is fewer.
  unsigned long long TakeUpTo(unsigned long long units) {
    const unsigned long long taken = units < Left() ? units : Left();
    fUsed += taken;
    if (taken < units) fTruncated = true;
    return taken;
  }
};

}  // namespace vu

#endif
