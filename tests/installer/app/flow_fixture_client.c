/* The client of the install-flow tests' fixture payload. Started with "--wait" it stays until it
   is ended (a running client for the installer to find). Otherwise it records who started it,
   how, and where in $ZORVA_FIXTURE_RECORD (else $HOME/fixture-client-record), and ends. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "--wait") == 0) {
        for (;;) {
            pause();
        }
    }
    char path[4096];
    const char* record = getenv("ZORVA_FIXTURE_RECORD");
    const char* home = getenv("HOME");
    if (record != NULL) {
        snprintf(path, sizeof path, "%s", record);
    } else {
        snprintf(path, sizeof path, "%s/fixture-client-record", home != NULL ? home : ".");
    }
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == NULL) {
        strcpy(cwd, "?");
    }
    gid_t groups[64];
    const int count = getgroups(64, groups);
    FILE* out = fopen(path, "w");
    if (out == NULL) {
        return 1;
    }
    fprintf(out, "uid=%u\ngid=%u\nargc=%d\ncwd=%s\nhome=%s\ngroups=", (unsigned)getuid(),
            (unsigned)getgid(), argc, cwd, home != NULL ? home : "");
    for (int i = 0; i < count; ++i) {
        fprintf(out, "%s%u", i > 0 ? "," : "", (unsigned)groups[i]);
    }
    fprintf(out, "\n");
    return fclose(out) == 0 ? 0 : 1;
}
