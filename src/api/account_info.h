#pragma once
// What the program keeps from the last successful key check, and the two
// lines the settings panel shows for it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/reply_records.h"

namespace zarvik::api {

struct AccountInfo {
    std::optional<int64_t> package_id;
    std::optional<std::string> package_name;
    std::optional<int64_t> remaining_credits;
    std::vector<std::string> features;
    friend bool operator==(const AccountInfo&, const AccountInfo&) = default;
};

AccountInfo account_from(const AppKeyCheckResponse& reply);

// "Active package: ..." (name, else "Package #id", else "Unknown").
std::string active_package_line(const AccountInfo& account);
// "Remaining credits this month: ..." ("-", "Unlimited" from 10001, "0" below 0).
std::string remaining_credits_line(const AccountInfo& account);

}  // namespace zarvik::api
