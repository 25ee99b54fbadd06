#include "curves/summary.h"
