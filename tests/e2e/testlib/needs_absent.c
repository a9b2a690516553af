/* A driver stand-in whose dependency is nowhere the loader looks. */
int tesmira_testlib_answer(void);
int needs_absent_answer(void) { return tesmira_testlib_answer(); }
