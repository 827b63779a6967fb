/*
 * Runs one blocking POST through libcurl and sorts the result into a PostOutcome. perform_post
 * sets up the handle and a Transfer on its stack, and libcurl calls back into the functions above
 * it while curl_easy_perform runs. on_header finds the final reply head and asks the caller for a
 * sink, on_body passes bytes to that sink or collects them, and on_progress enforces the deadline
 * and cancellation. The callbacks can only tell libcurl to stop, so they leave the reason in
 * Transfer flags, which perform_post reads afterwards to choose the failure.
 */
#include "api/http_post.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "support/text.h"
#include "support/trace.h"

namespace zarvik::api {
namespace {

using Clock = std::chrono::steady_clock;

// Global setup must happen once before any handle is made; call_once also makes concurrent first
// requests wait for it.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// State shared by perform_post and the callbacks. It needs no lock, since libcurl runs the
// callbacks on the thread that called curl_easy_perform.
struct Transfer {
    CURL* handle = nullptr;
    const HeadHandler* on_head = nullptr;
    Clock::duration bound{};
    Clock::time_point deadline{};
    bool connected = false;
    bool in_head = true;
    bool timed_out = false;
    bool cancelled = false;
    bool too_large = false;
    bool sink_stopped = false;
    const support::CancelToken* cancel = nullptr;
    size_t body_limit = 0;
    bool head_received = false;
    ReplyHead head;
    BodySink sink;
    std::string body;
};

// Large settings must not overflow the clock.
Clock::duration bound_of(uint64_t secs) {
    constexpr uint64_t kMax = 100ull * 365 * 24 * 3600;
    return std::chrono::seconds(secs > kMax ? kMax : secs);
}

// libcurl calls this when the connection is up but before the request is sent. The flag later
// separates a timeout while connecting from one while waiting for the reply.
int on_prereq(void* user, char*, char*, int, int) {
    ZARVIK_TRACE("http connected, request going out");
    static_cast<Transfer*>(user)->connected = true;
    return CURL_PREREQFUNC_OK;
}

// Called once per header line, including the status line and the blank line that ends a head.
// Returning anything but n would make libcurl abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    if (support::starts_with(line, "HTTP/")) {
        // A new head starts (after an interim 1xx one, for example).
        t->head = {};
        t->in_head = true;
        return n;
    }
    if (line == "\r\n" || line == "\n") {
        ZARVIK_TRACE("http reply head read");
        long status = 0;
        curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200) return n;  // interim reply; the real head follows
        t->head.status = status;
        t->in_head = false;
        t->head_received = true;
        // The body gets a bound of its own: with a 30 second timeout and a head that arrives at 25
        // seconds, the deadline moves to 55 seconds.
        t->deadline = Clock::now() + t->bound;
        if (t->on_head && *t->on_head) t->sink = (*t->on_head)(t->head);
        return n;
    }
    size_t colon = line.find(':');
    // The first Content-Type of a head wins; later ones are passed over.
    if (colon != std::string_view::npos && !t->head.content_type &&
        support::equals_ignore_ascii_case(line.substr(0, colon), "Content-Type")) {
        t->head.content_type = std::string(support::trim_ascii(line.substr(colon + 1)));
    }
    return n;
}

// Any return value other than n ends the transfer with CURLE_WRITE_ERROR, so each early return
// first sets the flag that tells the cases apart.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->cancel->cancelled()) {
        t->cancelled = true;
        return 0;
    }
    if (t->sink) {
        t->deadline = Clock::now() + t->bound;  // each read gets a fresh bound
        if (!t->sink(std::string_view(data, n))) {
            t->sink_stopped = true;
            return 0;  // ends the transfer with CURLE_WRITE_ERROR
        }
        return n;
    }
    // Compares with the room left, so no sum can overflow; the body never exceeds the limit. With
    // a limit of 100 and 90 bytes held, 10 more fit and 11 fail.
    if (n > t->body_limit - t->body.size()) {
        t->too_large = true;
        return 0;
    }
    t->body.append(data, n);
    return n;
}

// Runs during the transfer even when no data moves, so a silent connection still meets its
// deadline and a cancelled one still ends.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->cancel->cancelled()) {
        t->cancelled = true;
        return 1;
    }
    if (Clock::now() >= t->deadline) {
        t->timed_out = true;
        return 1;  // aborts with CURLE_ABORTED_BY_CALLBACK
    }
    return 0;
}

// The body in pieces, read out in order; libcurl may rewind it.
struct PieceReader {
    const std::vector<std::string_view>* pieces = nullptr;
    const support::CancelToken* cancel = nullptr;
    size_t piece = 0;
    size_t offset = 0;  // within the piece
};

// Fills the buffer across piece borders. Pieces of 3 and 5 bytes with room for 4 give 3 + 1 bytes
// first, then the other 4. Returning 0 tells libcurl that the body is complete.
size_t on_read(char* buffer, size_t size, size_t count, void* user) {
    auto* r = static_cast<PieceReader*>(user);
    if (r->cancel->cancelled()) return CURL_READFUNC_ABORT;
    const size_t room = size * count;
    size_t filled = 0;
    while (filled < room && r->piece < r->pieces->size()) {
        std::string_view p = (*r->pieces)[r->piece];
        const size_t n = std::min(room - filled, p.size() - r->offset);
        std::memcpy(buffer + filled, p.data() + r->offset, n);
        filled += n;
        r->offset += n;
        // Also steps past an empty piece, which would otherwise keep the loop from advancing.
        if (r->offset == p.size()) {
            ++r->piece;
            r->offset = 0;
        }
    }
    if (filled == 0) ZARVIK_TRACE("http upload body all handed to the connection");
    return filled;
}

// Lets libcurl send the body again from a given position, for instance when a reused connection or
// a redirect needs it.
int on_seek(void* user, curl_off_t to, int origin) {
    auto* r = static_cast<PieceReader*>(user);
    if (origin != SEEK_SET || to < 0) return CURL_SEEKFUNC_CANTSEEK;
    auto left = static_cast<size_t>(to);
    r->piece = 0;
    r->offset = 0;
    // Whole pieces are skipped until the target lies inside one. For pieces of 3 and 5 bytes,
    // position 4 becomes piece 1, offset 1; position 8 is the very end and is accepted, 9 fails.
    while (r->piece < r->pieces->size() && left >= (*r->pieces)[r->piece].size()) {
        left -= (*r->pieces)[r->piece].size();
        ++r->piece;
    }
    if (r->piece == r->pieces->size() && left > 0) return CURL_SEEKFUNC_FAIL;
    r->offset = left;
    return CURL_SEEKFUNC_OK;
}

// Codes for failures in name lookup, connecting or the TLS setup, which are reported as Connect
// whatever the flags say.
bool no_connection(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_USE_SSL_FAILED:
            return true;
        default:
            return false;
    }
}

}  // namespace

PostOutcome perform_post(const PostRequest& request, const HeadHandler& on_head) {
    PostOutcome out;
    init_curl_once();
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) {
        out.failure_text = "could not create an HTTP client";
        return out;
    }
    CURL* h = handle.get();

    curl_slist* raw_headers = nullptr;
    for (const auto& line : request.headers) raw_headers = curl_slist_append(raw_headers, line.c_str());
    // No "100-continue" round trip before larger bodies.
    raw_headers = curl_slist_append(raw_headers, "Expect:");
    std::unique_ptr<curl_slist, CurlDeleter> headers(raw_headers);

    Transfer t;
    t.handle = h;
    t.on_head = &on_head;
    t.bound = bound_of(request.timeout_secs);
    t.deadline = Clock::now() + t.bound;
    t.cancel = &request.cancel;
    t.body_limit = request.body_limit;

    char error_text[CURL_ERROR_SIZE] = {};
    std::string url(request.url);
    std::string user_agent(kUserAgent);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its timeouts, which would be unsuitable in a program
    // with several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSecs);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 8192L);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    PieceReader reader{&request.body_pieces, &request.cancel};
    if (request.body_pieces.empty()) {
        // libcurl keeps this pointer without copying the bytes. The size is set explicitly, so the
        // body needs no terminator and may contain zero bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    } else {
        size_t total = 0;
        for (auto piece : request.body_pieces) total += piece.size();
        // With the total known up front, the request can carry a Content-Length although the body
        // is read through a callback.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(total));
        curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(h, CURLOPT_READDATA, &reader);
        curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, on_seek);
        curl_easy_setopt(h, CURLOPT_SEEKDATA, &reader);
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_prereq);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // Progress reporting is off by default; without this line on_progress would not run.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

    ZARVIK_TRACE("http post starts");
    CURLcode code = curl_easy_perform(h);
    ZARVIK_TRACE("http post ends");

    out.head_received = t.head_received;
    // A non-empty sink means the body went to the caller, so out.body stays empty.
    out.streamed = static_cast<bool>(t.sink);
    out.head = std::move(t.head);
    out.body = std::move(t.body);
    // A sink that wanted no more bytes shows up as a write error, yet counts as success.
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t.sink_stopped)) {
        out.ok = true;
        return out;
    }

    // Either the deadline in on_progress passed or libcurl's own limit, such as the connect
    // timeout, ran out.
    bool timed_out = t.timed_out || code == CURLE_OPERATION_TIMEDOUT;
    // The flags are tested before the code, because libcurl reports these stops only as a general
    // abort or write error.
    if (t.cancelled) {
        out.failure = TransportFailure::Cancelled;
        out.failure_text = "cancelled";
        return out;
    }
    if (t.too_large) {
        out.failure = TransportFailure::TooLarge;
        out.failure_text = "reply body larger than " + std::to_string(request.body_limit) + " bytes";
        return out;
    }
    if (no_connection(code) || (timed_out && !t.connected)) {
        out.failure = TransportFailure::Connect;
    } else if (timed_out) {
        out.failure = TransportFailure::Timeout;
    } else if (t.head_received) {
        out.failure = TransportFailure::BodyRead;
    } else {
        out.failure = TransportFailure::Other;
    }
    // Only the deadline kept here gets this wording; a timeout found by libcurl keeps libcurl's
    // text.
    if (t.timed_out) {
        out.failure_text = "no data arrived within " + std::to_string(request.timeout_secs) + "s";
    } else {
        // The buffer stays empty when libcurl has no detail to add, so the general text for the
        // code stands in.
        out.failure_text = error_text[0] ? error_text : curl_easy_strerror(code);
    }
    return out;
}

}  // namespace zarvik::api
