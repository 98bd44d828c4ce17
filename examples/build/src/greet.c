/*
 * Prints a greeting for the given name to standard output.
 */
#include <stdio.h>

void greet(const char* who) { printf("Hello, %s!\n", who); }
