/* Calls `inner` from a frame that has no unwind tables (this file is compiled without them):
 * a stack taken while `inner` runs ends here, as one taken inside a library built without them
 * does. */
void stallsampleCallWithoutUnwindTables(void (*inner)(void)) {
    volatile int after = 0;
    inner();
    after = 1;
    (void)after;
}
