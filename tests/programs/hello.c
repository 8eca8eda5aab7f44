/* A clean console program: prints one fixed line and exits with 0. */
#include <stdio.h>

int main(void) {
    fputs("hello from a clean program\n", stdout);
    return 0;
}
