// The host's driver of orv-listen lives in tests/listen/listen_host.cpp (the library
// orv_listen_host). bench/soak/CMakeLists.txt still compiles it from this path; this
// file goes once the soak links orv_listen_host instead.
#include "tests/listen/listen_host.cpp"
