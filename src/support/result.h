#pragma once
// Results travel as values: the value, or the error text written for the user.

#include <expected>
#include <string>

namespace zarvik {

template <typename T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected<std::string>(std::move(text));
}

}  // namespace zarvik
