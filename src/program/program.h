#pragma once
// The program from process start to the end of its event loop: builds the
// real facilities and services and hands them to the application.

namespace zarvik::program {

// Runs the program; the process exit status.
int run_program();

}  // namespace zarvik::program
