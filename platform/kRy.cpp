/*
 * Holds the process-wide debug level, with diagnostics off at load.
 */
#include "kRy.h"

int kRy::gDebug = 0;
