// Every unit of the library checks at load time the framework version that
// it was compiled for.
#ifndef VU_SRC_VERSIONCHECK_H
#define VU_SRC_VERSIONCHECK_H

#include "TObject.h"

namespace {
const TVersionCheck gVersionCheck(kRootVersionCode);
}

#endif
