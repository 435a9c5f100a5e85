#include "log.h"

// The program defines this in main.cpp, which the tests replace.
FILE *log_output = stdout;
