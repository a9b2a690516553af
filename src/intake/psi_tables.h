// The PAT and PMT parsers are the PSI module's (psi/psi_tables.h); this path
// still names them for the modules above the intake that include it.
#pragma once

#include "psi/psi_tables.h"
