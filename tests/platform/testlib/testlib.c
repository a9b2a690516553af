/* A tiny shared library for the library-loading tests. */
int tesmira_testlib_answer(void) { return 42; }
