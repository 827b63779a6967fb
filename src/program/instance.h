#pragma once
// One Zarvik per user: the first start owns the control channel, a second
// start hands its request to it and ends; `zarvik --send ACTION` is the
// same path.

#include <memory>
#include <optional>
#include <string_view>

#include "platform/control_socket.h"

namespace zarvik::program {

// Delivers `action` to the running program. The exit status: 0 delivered,
// 1 when no Zarvik runs or it did not take the action (one line on
// standard error says which).
int send_to_running(std::string_view action);

struct InstanceClaim {
    // This process is the instance; null when the channel could not be made
    // (said on standard error; the program runs without it).
    std::unique_ptr<platform::ControlServer> server;
    // Set when another instance runs: the exit status of this start.
    std::optional<int> exit_status;
};

// At start, before the settings are read: become the instance, or ask the
// running one to show itself and say so in one line.
InstanceClaim claim_instance();

}  // namespace zarvik::program
