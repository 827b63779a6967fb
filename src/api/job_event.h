#pragma once
// What a question job reports to the frame loop. Every event carries the
// request id of its job, so events of a question that is no longer current
// can be dropped.

#include <cstdint>
#include <string>
#include <variant>

#include "api/reply_records.h"
#include "support/result.h"

namespace zarvik::api {

using RequestId = uint64_t;

namespace job_event {
struct Uploading {
    RequestId request_id = 0;
    friend bool operator==(const Uploading&, const Uploading&) = default;
};
struct Delta {
    std::string text;
    RequestId request_id = 0;
    friend bool operator==(const Delta&, const Delta&) = default;
};
struct Finished {
    std::string text;
    std::string code;
    RequestId request_id = 0;
    friend bool operator==(const Finished&, const Finished&) = default;
};
struct Failed {
    std::string message;
    RequestId request_id = 0;
    friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace job_event

using JobEvent =
    std::variant<job_event::Uploading, job_event::Delta, job_event::Finished, job_event::Failed>;

inline RequestId request_id_of(const JobEvent& event) {
    return std::visit([](const auto& e) { return e.request_id; }, event);
}

// The last event of a question: Finished with the answer, or Failed.
inline JobEvent question_outcome_event(Result<ApiResponse> outcome, RequestId id) {
    if (outcome) return job_event::Finished{std::move(outcome->text), std::move(outcome->code), id};
    return job_event::Failed{std::move(outcome.error()), id};
}

}  // namespace zarvik::api
