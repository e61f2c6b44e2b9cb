// Where the library's standard output goes in vu-select: to standard error,
// as standard output carries only results; or, on a thread that captures
// it, into a text of that thread's choosing, so that what the library says
// about an event can be shown with that event's other messages, in input
// order, while events are selected on several threads.
#ifndef VU_TOOLS_LIBRARYOUTPUT_H
#define VU_TOOLS_LIBRARYOUTPUT_H

#include <string>

namespace vuio {

// Sends std::cout to standard error (C stdio, unbuffered there), or to the
// capture of the writing thread.  Once, before the first event.
void RouteLibraryOutput();

// While it lives, what the library writes to std::cout on this thread is
// appended to `text`; a null `text` leaves it going to standard error.
class CapturedLibraryOutput {
public:
  explicit CapturedLibraryOutput(std::string* text);
  ~CapturedLibraryOutput();
  CapturedLibraryOutput(const CapturedLibraryOutput&) = delete;
  CapturedLibraryOutput& operator=(const CapturedLibraryOutput&) = delete;

private:
  std::string* fBefore;
};

}  // namespace vuio

#endif
