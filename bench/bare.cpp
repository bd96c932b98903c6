// The memory baseline: a C++ program that starts and exits, linked with the same libraries as the
// editor (the C++ and C runtime, libm, libgcc_s). Its peak resident size is what any such program
// costs before it does anything.
int main() { return 0; }
