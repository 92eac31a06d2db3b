// Only the precompiled header of the test programs is wanted from this program.
int main() { return 0; }
