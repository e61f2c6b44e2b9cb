// Links against the installed library and asks it one question.
#include <TVuEvent.h>
#include <kVu.h>

#include <cstring>

int main() {
  TVuEvent event(42);
  const bool ok = std::strcmp(VuVersion(), "3") == 0 && event.fEventId == 42u &&
                  event.fT4Flags == TVuEvent::kT4NotComputed && event.IsT4() == 0 &&
                  std::strcmp(TVuStepName(TVuStep::kLonely), "lonely") == 0;
  return ok ? 0 : 1;
}
