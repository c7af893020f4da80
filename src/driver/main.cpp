#include "driver/driver.h"

int wmain(int argc, wchar_t** argv, wchar_t**) { return kelvo::driver::Main(argc, argv); }
