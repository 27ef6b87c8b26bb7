// SPDX-License-Identifier: MIT
// The --map-svg picture of a job's memory map (declared in tolvane/host/reports.h).
#ifndef TOLVANE_HOST_REPORTS_MAP_SVG_H
#define TOLVANE_HOST_REPORTS_MAP_SVG_H

#include "tolvane/host/reports.h"

#endif
