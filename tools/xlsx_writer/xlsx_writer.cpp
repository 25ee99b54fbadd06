#include "xlsx_writer/xlsx_writer.h"
