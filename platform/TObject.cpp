/*
 * Supplies the do-nothing defaults that event records override, and a check that warns of a
 * version mismatch but lets the program go on.
 */
#include "TObject.h"

#include <iostream>

TObject::~TObject() = default;

const TClass* TObject::IsA() const {
  static const TClass cls("TObject");
  return &cls;
}

void TObject::ShowMembers(TMemberInspector&) const {}

void TObject::Streamer(TBuffer&) {}

TVersionCheck::TVersionCheck(int versionCode) {
  if (versionCode != kRootVersionCode)
    std::cerr << "Warning: compiled for version code " << versionCode << ", running with "
              << kRootVersionCode << std::endl;
}
