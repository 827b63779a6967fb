// Program entry.
#include <variant>

#include "program/command_line.h"
#include "program/doctor.h"
#include "program/instance.h"
#include "program/program.h"

// Parses the command line and picks one action. A parse that yields an int ends the program with
// that status; otherwise doctor wins over send, and the normal run comes last.
int main(int argc, char** argv) {
    auto parsed = zarvik::program::parse_command_line(argc, argv);
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    const auto& options = std::get<zarvik::program::ProgramOptions>(parsed);
    if (options.doctor) return zarvik::program::run_doctor(options.service_base);
    if (options.send) return zarvik::program::send_to_running(*options.send);
    return zarvik::program::run_program(options);
}
