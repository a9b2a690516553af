// Makes the test framework's precompiled header that every test program
// reuses; the program itself does nothing.
int main() { return 0; }
