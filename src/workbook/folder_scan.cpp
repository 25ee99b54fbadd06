#include "workbook/folder_scan.h"
