#include "curves/log_ticks.h"
