# The shipped build: i686 Windows, win32 threads (no threading runtime to link in).
set(LORNAVESK_MINGW_ARCH i686)
set(LORNAVESK_MINGW_THREADS win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
