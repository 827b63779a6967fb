#pragma once
// The program from process start to the end of its event loop: builds the
// real facilities and services and hands them to the application.

#include "program/command_line.h"

namespace zarvik::program {

// Runs the program with the options of this run; the process exit status.
int run_program(const ProgramOptions& options);

}  // namespace zarvik::program
