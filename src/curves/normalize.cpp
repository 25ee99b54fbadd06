#include "curves/normalize.h"
