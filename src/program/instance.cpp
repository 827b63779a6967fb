/*
 * Talks to a Zarvik that is already running, through the control channel in the user's control
 * folder. send_to_running delivers one action and reports failure in a line on standard error.
 * claim_instance tries to take the channel for this process and, if another holds it, sends that
 * one "show" instead.
 */
#include "program/instance.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <variant>

namespace zarvik::program {

namespace {

using namespace std::chrono_literals;

// Long enough for a busy machine; a running program answers at once (its
// listener never waits for the GUI thread).
constexpr auto kAnswerTimeout = 3s;

}  // namespace

// The action is a string_view and need not end in a null byte, so the messages print it by length.
int send_to_running(std::string_view action) {
    auto folder = platform::control_folder();
    if (!folder) {
        std::fprintf(stderr, "zarvik: cannot reach a running Zarvik: %s\n", folder.error().c_str());
        return 1;
    }
    auto sent = platform::send_control_message(*folder, action, kAnswerTimeout);
    if (sent) return 0;
    switch (sent.error().kind) {
    case platform::SendFailure::NoInstance:
        std::fprintf(stderr, "zarvik: no Zarvik is running to take \"%.*s\" (%s)\n", int(action.size()),
                     action.data(), sent.error().text.c_str());
        break;
    case platform::SendFailure::Refused:
        std::fprintf(stderr, "zarvik: the running Zarvik %s\n", sent.error().text.c_str());
        break;
    case platform::SendFailure::NoAnswer:
    case platform::SendFailure::Broken:
        std::fprintf(stderr, "zarvik: \"%.*s\" was not delivered: %s\n", int(action.size()), action.data(),
                     sent.error().text.c_str());
        break;
    }
    return 1;
}

// There are three outcomes: server set, this process is the instance; exit_status set, the caller
// must end with it; neither set, the program runs on without a channel.
InstanceClaim claim_instance() {
    InstanceClaim out;
    auto folder = platform::control_folder();
    if (!folder) {
        std::fprintf(stderr, "No control channel (zarvik --send and the one-instance check are off): %s\n",
                     folder.error().c_str());
        return out;
    }
    auto claim = platform::claim_control(*folder);
    if (!claim) {
        std::fprintf(stderr, "No control channel (zarvik --send and the one-instance check are off): %s\n",
                     claim.error().c_str());
        return out;
    }
    if (auto* server = std::get_if<std::unique_ptr<platform::ControlServer>>(&*claim)) {
        out.server = std::move(*server);
        return out;
    }
    // Another instance holds the lock. It may be starting and not listen
    // yet, or be ending: ask for a short while.
    auto sent = platform::send_control_message(*folder, "show", kAnswerTimeout);
    // Only NoInstance is worth another try, up to 20 times with 100 ms between, so about two
    // seconds of pauses. Other failures end the loop at once.
    for (int i = 0; i < 20 && !sent && sent.error().kind == platform::SendFailure::NoInstance; ++i) {
        std::this_thread::sleep_for(100ms);
        sent = platform::send_control_message(*folder, "show", kAnswerTimeout);
    }
    if (sent) {
        std::fprintf(stderr, "Zarvik is already running; it was asked to show itself.\n");
        // The running program took the request, so this start counts as a success although it ends
        // here.
        out.exit_status = 0;
    } else {
        std::fprintf(stderr, "zarvik: another Zarvik is running but did not answer: %s\n",
                     sent.error().text.c_str());
        out.exit_status = 1;
    }
    return out;
}

}  // namespace zarvik::program
