#include "curves/lag_window.h"
