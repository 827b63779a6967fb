#pragma once
// zarvik --doctor: what this desktop session offers the program, one row
// per fact, for users and bug reports. The exit status says whether a
// screenshot question could work here.

#include "platform/desktop_session.h"
#include "platform/screen_capture.h"
#include "platform/wayland_outputs.h"
#include "support/result.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zarvik::program {

// Where the facts come from; tests pass their own.
struct DoctorProbes {
    platform::EnvironmentLookup env;
    std::function<Result<uint32_t>(const std::string& interface)> portal_version;
    std::function<Result<bool>(const std::string& bus_name)> bus_name_available;
    std::function<Result<std::vector<platform::ScreenInfo>>()> x11_screens;
    std::function<Result<std::vector<platform::WaylandOutput>>()> wayland_outputs;
    // The program's modules, loaded: the folder they are in, or why one
    // cannot be loaded. No row when not given.
    std::function<Result<std::string>()> modules;
};

struct DoctorRow {
    std::string label;
    std::string value;
    bool problem = false;  // shown with a "!" in front
};

struct DoctorReport {
    std::vector<DoctorRow> rows;
    bool screenshot_can_work = false;
};

DoctorReport doctor_report(const DoctorProbes& probes, const std::string& service_base);

// The rows as aligned text, then one closing sentence.
std::string format_doctor(const DoctorReport& report);

// The real probes of this process.
DoctorProbes system_doctor_probes();

// Prints the report for this run's service; 0 when a screenshot question
// could work, 1 otherwise.
int run_doctor(const std::string& service_base);

}  // namespace zarvik::program
