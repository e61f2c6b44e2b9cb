#include "LibraryOutput.h"

#include <cstdio>
#include <iostream>
#include <streambuf>

namespace vuio {

namespace {

thread_local std::string* gCapture = nullptr;

// Unbuffered: it keeps no state of its own, so several threads may write
// through it at once, each to its own capture.
class RoutedOutput : public std::streambuf {
protected:
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    if (gCapture)
      gCapture->append(data, static_cast<std::size_t>(size));
    else
      std::fwrite(data, 1, static_cast<std::size_t>(size), stderr);
    return size;
  }

  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char one = traits_type::to_char_type(c);
    xsputn(&one, 1);
    return c;
  }

  int sync() override {
    if (!gCapture) std::fflush(stderr);
    return 0;
  }
};

}  // namespace

void RouteLibraryOutput() {
  static RoutedOutput routed;
  std::cout.rdbuf(&routed);
}

CapturedLibraryOutput::CapturedLibraryOutput(std::string* text) : fBefore(gCapture) { gCapture = text; }

CapturedLibraryOutput::~CapturedLibraryOutput() { gCapture = fBefore; }

}  // namespace vuio
