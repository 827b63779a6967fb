/*
 * Turns a key-check reply into the kept record and words two label lines from it. Each line starts
 * from a fixed prefix and takes the first case that fits, so absent fields still give a complete
 * line.
 */
#include "api/account_info.h"

#include "support/text.h"

namespace zarvik::api {

AccountInfo account_from(const AppKeyCheckResponse& reply) {
    return AccountInfo{reply.package_id, reply.package_name, reply.remaining_credits, reply.features};
}

std::string active_package_line(const AccountInfo& account) {
    std::string line = "Active package: ";
    if (account.package_name) {
        // A name of nothing but whitespace trims to empty and falls through to the id.
        std::string_view name = support::trim(*account.package_name);
        if (!name.empty()) return line.append(name);
    }
    if (account.package_id && *account.package_id > 0)
        return line + "Package #" + std::to_string(*account.package_id);
    return line + "Unknown";
}

std::string remaining_credits_line(const AccountInfo& account) {
    std::string line = "Remaining credits this month: ";
    if (!account.remaining_credits) return line + "-";
    int64_t credits = *account.remaining_credits;
    if (credits >= 10001) return line + "Unlimited";
    if (credits < 0) return line + "0";
    return line + std::to_string(credits);
}

}  // namespace zarvik::api
