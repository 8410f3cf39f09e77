/* The stand-in for the client in the installer tests' fixture payload: an ELF program with debug
   information and the version note, so that the packing's strip can be seen to keep the note. */
int main(void) {
    return 0;
}
