/* The exerciser's default deactivate program: group services runs it when a provider of
 * a group with deactivate-on-failure is expelled or fails; it accepts by exiting 0. */
int main(void) { return 0; }
