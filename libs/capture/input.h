#pragma once
// The input log of the capture engine: events, merge rules, steps.

#include "libs/capture/input_log.h"
