#include "curves/legend_placement.h"
