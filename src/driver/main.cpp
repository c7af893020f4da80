#include "driver/driver.h"

int wmain(int, wchar_t**, wchar_t**) { return kelvo::driver::Main(); }
