// Program entry.
#include "app/program.h"

int main() { return zarvik::app::run_program(); }
