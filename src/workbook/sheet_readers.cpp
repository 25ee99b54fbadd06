#include "workbook/sheet_readers.h"
