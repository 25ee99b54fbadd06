#include "workbook/workbook.h"
