// The memory floor: an empty C++ program, built with the project's flags and the system's default
// linking (Debian links --as-needed, so it loads the C library alone). What any C++ program costs
// before it does anything.
int main() { return 0; }
