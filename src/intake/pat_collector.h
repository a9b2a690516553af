// The PAT collector is the PSI module's (psi/pat_collector.h); this path
// still names it for the modules above the intake that include it.
#pragma once

#include "psi/pat_collector.h"
