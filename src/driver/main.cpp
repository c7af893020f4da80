#include "driver/driver.h"

// msvcrt's start-up parses the command line into argv: /LOG="C:\a b\x.log" arrives as
// /LOG=C:\a b\x.log (E log_to_a_named_file).
int wmain(int argc, wchar_t** argv, wchar_t**) { return kelvo::driver::Main(argc, argv); }
