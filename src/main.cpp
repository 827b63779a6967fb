// Program entry.
#include "program/program.h"

int main() { return zarvik::program::run_program(); }
