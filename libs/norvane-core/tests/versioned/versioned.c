/* The smallest Windows program: the fixture exists for its version resource only. */
int main(void) { return 0; }
