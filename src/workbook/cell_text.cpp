#include "workbook/cell_text.h"
