// One include of a services' header, compiled as a source of another folder is compiled, with the
// include paths that folder's library gives its sources (tests/CMakeLists.txt): the public header
// is found, and none of the services' own headers is.
#define PROBE_STRING(name) #name
#define PROBE_HEADER(name) PROBE_STRING(name)
#include PROBE_HEADER(PROBED_HEADER)
