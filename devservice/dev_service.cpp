/*
 * Runs an HTTP service that answers the /v1 endpoints with canned but strictly checked behaviour,
 * and lets a test steer it through /_control. A /v1 request is recorded first, then offered to the
 * queued scripts, and reaches its normal handler only when none of them claims it. Handlers run on
 * several threads, so the scripts, gates, credits, recorded requests and last settings are shared
 * under mutex_, while wake_ rouses replies that are pausing or waiting at a gate. bind must come
 * before run, and stop ends both the server and those waits.
 */
#include "dev_service.h"

#include <chrono>
#include <cstdio>

#include "form_parser.h"
#include "support/strict_json.h"
#include "support/utf8.h"
#include "support/text.h"
#include "upload_facts.h"

namespace zarvik::devservice {
namespace {

using nlohmann::json;

// httplib reads multipart bodies into its own lenient parts and drops the
// raw bytes. The service checks forms with its own strict parser, so the
// form's Content-Type is parked under this name before httplib sees it.
constexpr const char* kParkedContentType = "X-Devservice-Form-Content-Type";
// Set on a reply that must go out without any Content-Type.
constexpr const char* kOmitContentType = "X-Devservice-Omit-Content-Type";

// Once this many requests are held, record drops the oldest for each new one.
constexpr size_t kKeptRequests = 100;
// 4 MiB. A longer body is recorded by its size alone, without its bytes.
constexpr size_t kKeptBodyBytes = 4u << 20;

bool is_loopback(const std::string& addr) {
    return addr == "127.0.0.1" || addr == "::1" || addr == "::ffff:127.0.0.1";
}

// Recurses once per nesting level. Signed and unsigned integers stay apart, so a value above the
// int64_t range is not bent through a signed or floating type.
json to_dom(const support::JsonValue& v) {
    using Kind = support::JsonValue::Kind;
    switch (v.kind) {
        case Kind::Null: return nullptr;
        case Kind::Bool: return v.boolean;
        case Kind::Int: return v.int_value;
        case Kind::Uint: return v.uint_value;
        case Kind::Float: return v.float_value;
        case Kind::String: return v.text;
        case Kind::Array: {
            json out = json::array();
            for (const auto& item : v.items) out.push_back(to_dom(item));
            return out;
        }
        case Kind::Object: {
            json out = json::object();
            for (const auto& [key, value] : v.members) out[key] = to_dom(value);
            return out;
        }
    }
    // Reached only by a kind outside the enumerators above.
    return nullptr;
}

// Request bodies are read strictly (a member given twice is refused), then
// handed to the handlers as a nlohmann DOM.
Result<json> read_json_body(std::string_view text) {
    auto tree = support::parse_json(text, support::DuplicateMembers::Refuse);
    if (!tree) return fail(tree.error());
    return to_dom(*tree);
}

// Recorded headers, paths and form texts come from the client as bytes; a
// byte that is not UTF-8 is written as U+FFFD rather than failing the reply.
std::string json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

void reply_json(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(json_text(body), "application/json");
}

// The status is sent twice, as the HTTP status and as error.code in the body, so both stay equal.
void reply_error(httplib::Response& res, int status, const std::string& message) {
    reply_json(res, status, {{"error", {{"code", status}, {"message", message}}}});
}

// The loop variable is unsigned because a negative char would give a negative index after the
// shift. The byte 0x4f becomes "4f".
std::string to_hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Accepts both letter cases; an odd length or a foreign character gives nullopt, while empty input
// gives an empty string. "4F" becomes 4 << 4 | 15, which is 79.
std::optional<std::string> from_hex(std::string_view hex) {
    if (hex.size() % 2) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += char(hi << 4 | lo);
    }
    return out;
}

// The form of a request, checked as strictly as a real service would.
Result<std::vector<FormPart>> checked_form(const httplib::Request& req) {
    // Depends on the pre-routing handler having moved the header: a form that still had its plain
    // Content-Type would be refused here.
    if (!req.has_header(kParkedContentType)) return fail("not a multipart/form-data request");
    if (req.has_header("Transfer-Encoding")) return fail("the form must be sent with a Content-Length");
    if (!req.has_header("Content-Length")) return fail("Content-Length is missing");
    // Compared as text, so "0120" is refused for a body of 120 bytes.
    if (req.get_header_value("Content-Length") != std::to_string(req.body.size()))
        return fail("Content-Length does not match the body");
    auto boundary = form_boundary(req.get_header_value(kParkedContentType));
    if (!boundary) return fail(boundary.error());
    return parse_form(req.body, *boundary);
}

// The semicolon lets parameters such as a charset follow, yet keeps out longer names like
// application/jsonl.
bool is_json_request(const httplib::Request& req) {
    std::string type = req.get_header_value("Content-Type");
    return type == "application/json" || support::starts_with(type, "application/json;");
}

// Pieces of a few words, cut after white space so no character is split.
std::vector<std::string> pieces_of(const std::string& text) {
    std::vector<std::string> out;
    std::string piece;
    for (char c : text) {
        piece += c;
        // A piece needs at least 8 bytes before white space ends it: "one two three" gives "one
        // two " and "three". White space stays in its piece, so joining the pieces restores the
        // text.
        if ((c == ' ' || c == '\n') && piece.size() >= 8) {
            out.push_back(std::move(piece));
            piece.clear();
        }
    }
    if (!piece.empty()) out.push_back(std::move(piece));
    return out;
}

}  // namespace

// One queued reply, used up by the first request it matches. Without a path it matches any /v1
// request, and without a content_type the reply goes out with no such header.
struct DevService::Script {
    // The kind decides how the other fields are read: data holds the bytes to send or repeat, or
    // the name of a gate; ms is a time for Delay but a number of chunks for Repeat.
    struct Step {
        enum Kind { Send, Delay, Wait, Drop, Repeat } kind = Send;
        std::string data;
        int64_t ms = 0;
    };
    std::optional<std::string> path;
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> content_type;
    std::string body;
    int64_t hang_ms = 0;
    // Kept apart from steps so that an empty list of steps still gives a chunked reply rather than
    // a plain body.
    bool streamed = false;
    std::vector<Step> steps;
};

namespace {

// Turns one JSON object into a Script without touching the service. A member of the wrong type
// makes nlohmann throw, which the catch below turns into an ordinary failure; members not looked
// up here are ignored.
Result<std::shared_ptr<DevService::Script>> parse_script(const json& j) {
    using Script = DevService::Script;
    if (!j.is_object()) return fail("a script must be an object");
    auto s = std::make_shared<Script>();
    try {
        if (j.contains("path")) s->path = j.at("path").get<std::string>();
        s->status = j.value("status", 200);
        s->hang_ms = j.value("hang_ms", int64_t(0));
        if (j.contains("headers")) {
            for (const auto& [name, value] : j.at("headers").items()) {
                // Held apart from the other headers because play_script must either hand it to the
                // chunked provider, set it on a plain reply, or leave it out altogether.
                if (support::equals_ignore_ascii_case(name, "Content-Type"))
                    s->content_type = value.get<std::string>();
                else
                    s->headers.emplace_back(name, value.get<std::string>());
            }
        }
        if (j.contains("body")) s->body = j.at("body").get<std::string>();
        // Read after body, so it wins when both are given. It allows bytes that a JSON string
        // cannot carry.
        if (j.contains("body_hex")) {
            auto raw = from_hex(j.at("body_hex").get<std::string>());
            if (!raw) return fail("body_hex is not hex");
            s->body = std::move(*raw);
        }
        if (j.contains("steps")) {
            s->streamed = true;
            for (const auto& step : j.at("steps")) {
                Script::Step st;
                // The first key found in this chain decides the kind; a step with both send and
                // delay_ms only sends.
                if (step.contains("send")) {
                    st.data = step.at("send").get<std::string>();
                } else if (step.contains("send_hex")) {
                    auto raw = from_hex(step.at("send_hex").get<std::string>());
                    if (!raw) return fail("send_hex is not hex");
                    st.data = std::move(*raw);
                } else if (step.contains("delay_ms")) {
                    st.kind = Script::Step::Delay;
                    st.ms = step.at("delay_ms").get<int64_t>();
                } else if (step.contains("wait")) {
                    st.kind = Script::Step::Wait;
                    st.data = step.at("wait").get<std::string>();
                } else if (step.contains("repeat")) {
                    // The same bytes again and again: "times" chunks, or
                    // until the client goes away when it is 0 or missing.
                    st.kind = Script::Step::Repeat;
                    st.data = step.at("repeat").get<std::string>();
                    // A negative count also repeats without end, since play_script applies the
                    // limit only when it is above 0.
                    st.ms = step.value("times", int64_t(0));
                    if (st.data.empty()) return fail("repeat needs bytes");
                } else if (step.value("drop", false)) {
                    st.kind = Script::Step::Drop;
                } else {
                    // A step of {"drop": false} ends up here as well.
                    return fail("unknown step " + step.dump());
                }
                s->steps.push_back(std::move(st));
            }
        }
    } catch (const json::exception& e) {
        return fail(e.what());
    }
    // Keeps the status to three digits, as the HTTP status line requires.
    if (s->status < 100 || s->status > 999) return fail("status out of range");
    return s;
}

}  // namespace

// The credits are taken from options_, not from the parameter, which has been moved from by then.
DevService::DevService(Options options) : options_(std::move(options)), credits_(options_.starting_credits) {
    // A reply that hangs, pauses or waits at a gate holds its thread all the while. The pool is
    // large so that other requests, above all the release that opens the gate, still find a free
    // one.
    server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // 64 MiB; httplib refuses a larger body before a handler sees it.
    server_.set_payload_max_length(64u << 20);

    // Runs before httplib reads the body, which is why renaming the header here still keeps the
    // multipart reader away from it.
    server_.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (support::starts_with(req.path, "/_control/") && !is_loopback(req.remote_addr)) {
            reply_error(res, 403, "The control endpoint answers loopback clients only.");
            return httplib::Server::HandlerResponse::Handled;
        }
        // httplib passes the request it owns; only the header name changes.
        auto& mutable_req = const_cast<httplib::Request&>(req);
        auto it = mutable_req.headers.find("Content-Type");
        if (it != mutable_req.headers.end() && support::starts_with(it->second, "multipart/form-data")) {
            // Copied first, because the erase destroys the string that the iterator points to.
            std::string value = it->second;
            mutable_req.headers.erase(it);
            mutable_req.headers.emplace(kParkedContentType, value);
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Runs after the handler, once the headers are set. Setting a chunked provider adds a
    // Content-Type even when the type is empty, so it has to be taken out here, together with the
    // marker.
    server_.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.has_header(kOmitContentType)) {
            res.headers.erase(kOmitContentType);
            res.headers.erase("Content-Type");
        }
    });

    server_.Post("/v1/.*", [this](const httplib::Request& req, httplib::Response& res) {
        // Recording comes first so that scripted, refused and unknown requests are listed too.
        record(req);
        // Scripts go before the routing below, so one can replace any POST endpoint under /v1,
        // even one that does not exist.
        if (play_script(req, res)) return;
        if (req.path == "/v1/app/key-check") return handle_key_check(req, res);
        if (req.path == "/v1/image-stream") return handle_question(req, res, false);
        if (req.path == "/v1/voice") return handle_question(req, res, true);
        if (req.path == "/v1/apps/settings") return handle_settings(req, res);
        reply_error(res, 404, "No such endpoint: " + req.path);
    });
    install_control();
}

DevService::~DevService() { stop(); }

// Returns the port in use, or -1 on failure. Port 0 lets the system choose a free one, so the
// caller has to use the returned number.
int DevService::bind() {
    if (options_.port == 0) return server_.bind_to_any_port(options_.host);
    return server_.bind_to_port(options_.host, options_.port) ? options_.port : -1;
}

void DevService::run() { server_.listen_after_bind(); }

void DevService::stop() {
    {
        // Set under the mutex so that a thread which has just checked stopping_, but is not asleep
        // yet, cannot miss the wake-up.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Sleeping replies are woken before the server is stopped, as their threads could otherwise
    // stay blocked, at a gate even for good.
    wake_.notify_all();
    server_.stop();
}

// Returns true when the full time has passed and false as soon as the service is stopping, so
// callers can give up the reply. A time of 0 returns at once.
bool DevService::pause(int64_t ms) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_; });
}

// Waits without a time limit, until the gate is released or the service stops. A gate opened
// beforehand lets the reply straight through, and it stays open for later ones until a reset.
bool DevService::wait_gate(const std::string& gate) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return stopping_ || open_gates_.count(gate); });
    return !stopping_;
}

// On false the 401 reply is already written, so the caller only has to return.
bool DevService::authorised(const httplib::Request& req, httplib::Response& res) {
    std::string auth = req.get_header_value("Authorization");
    if (!support::starts_with(auth, "Bearer ")) {
        reply_error(res, 401, "Missing API key.");
        return false;
    }
    // "Bearer " is seven characters long; the rest must equal a configured key exactly.
    std::string key = auth.substr(7);
    for (const auto& k : options_.keys)
        if (k == key) return true;
    reply_error(res, 401, "Unknown API key.");
    return false;
}

// The entry is built before the mutex is taken, so hex encoding and picture analysis of a large
// upload do not hold up other requests.
void DevService::record(const httplib::Request& req) {
    json headers = json::array();
    for (const auto& [name, value] : req.headers) {
        // httplib adds the socket addresses as headers of its own.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
            continue;
        // Pairs in an array keep headers that occur more than once. The parked name is turned
        // back, so the list shows what the client sent.
        headers.push_back({name == kParkedContentType ? "Content-Type" : name, value});
    }
    json entry = {{"method", req.method}, {"path", req.path}, {"headers", headers},
                  {"body_size", req.body.size()}};
    if (req.body.size() <= kKeptBodyBytes) {
        entry["body_hex"] = to_hex(req.body);
        // The hex form is there for every kept body, but the plain text only when it is valid
        // UTF-8.
        if (support::is_valid_utf8(req.body)) entry["body"] = req.body;
    }
    if (req.has_header(kParkedContentType)) {
        auto parts = checked_form(req);
        if (!parts) {
            // A bad form is recorded with its error instead of being refused here; the reply is
            // left to the script or handler that follows.
            entry["form"] = {{"ok", false}, {"error", parts.error()}};
        } else {
            json list = json::array();
            for (const auto& p : *parts) {
                json part = {{"name", p.name}, {"size", p.content.size()}};
                if (p.filename) part["filename"] = *p.filename;
                if (p.content_type) part["content_type"] = *p.content_type;
                if (!p.filename && support::is_valid_utf8(p.content)) part["text"] = std::string(p.content);
                // What a picture shows, for tests that look at an upload.
                if (p.content_type && *p.content_type == "image/png") {
                    if (auto png = analyse_png(p.content))
                        part["png"] = {{"width", png->width}, {"height", png->height},
                                       {"common_rgb", png->common_rgb}, {"common_share", png->common_share}};
                }
                list.push_back(std::move(part));
            }
            entry["form"] = {{"ok", true}, {"parts", list}};
        }
    }
    std::lock_guard lock(mutex_);
    recorded_.push_back(std::move(entry));
    // The 101st entry pushes out the first, so the list stays in order of arrival.
    if (recorded_.size() > kKeptRequests) recorded_.erase(recorded_.begin());
}

// Returns true when a script has claimed the request, and false to let the normal handler answer.
bool DevService::play_script(const httplib::Request& req, httplib::Response& res) {
    std::shared_ptr<Script> script;
    {
        std::lock_guard lock(mutex_);
        for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
            // The earliest match in the queue wins. It is taken out under the same lock, so two
            // requests at once cannot play one script.
            if (!(*it)->path || *(*it)->path == req.path) {
                script = *it;
                scripts_.erase(it);
                break;
            }
        }
    }
    if (!script) return false;
    // When the service stops during the hang, the request still counts as claimed and the reply is
    // left unfilled.
    if (script->hang_ms > 0 && !pause(script->hang_ms)) return true;

    res.status = script->status;
    for (const auto& [name, value] : script->headers) res.set_header(name, value);
    if (!script->content_type) res.set_header(kOmitContentType, "1");
    std::string content_type = script->content_type.value_or("");

    if (!script->streamed) {
        // Assigned directly because set_content would demand a content type.
        res.body = script->body;
        if (script->content_type) res.set_header("Content-Type", content_type);
        return true;
    }
    // The provider runs after this function has returned and is called repeatedly, so its position
    // lives in shared objects; the script is kept alive the same way.
    auto next = std::make_shared<size_t>(0);
    auto repeated = std::make_shared<int64_t>(0);
    res.set_chunked_content_provider(content_type, [this, script, next, repeated](size_t,
                                                                                  httplib::DataSink& sink) {
        // Each call writes at most one chunk. Delays and gates are worked through within the call
        // until a step sends, drops or the list ends.
        while (*next < script->steps.size()) {
            const Script::Step& step = script->steps[(*next)++];
            switch (step.kind) {
                case Script::Step::Repeat:
                    // With times at 3, three calls write and raise the count to 3; the fourth
                    // finds 3 >= 3, clears the count for a later Repeat and moves on.
                    if (step.ms > 0 && *repeated >= step.ms) {
                        *repeated = 0;
                        break;
                    }
                    {
                        // An endless repeat never pauses or waits, so it has to look for the stop
                        // itself.
                        std::lock_guard lock(mutex_);
                        if (stopping_) return false;
                    }
                    ++*repeated;
                    --*next;  // this step again
                    return sink.write(step.data.data(), step.data.size());
                case Script::Step::Send:
                    return sink.write(step.data.data(), step.data.size());
                case Script::Step::Delay:
                    // Returning false makes httplib break off the reply.
                    if (!pause(step.ms)) return false;
                    break;
                case Script::Step::Wait:
                    if (!wait_gate(step.data)) return false;
                    break;
                case Script::Step::Drop:
                    return false;  // the connection closes without the last chunk
            }
        }
        // Sends the closing chunk, which tells the client that the body is complete.
        sink.done();
        return true;
    });
    return true;
}

// Sends one line per provider call. The lines and the position are shared pointers because they
// must outlive this call.
void DevService::stream_lines(httplib::Response& res, std::vector<std::string> lines) {
    auto shared = std::make_shared<std::vector<std::string>>(std::move(lines));
    auto next = std::make_shared<size_t>(0);
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider("text/event-stream", [this, shared, next](size_t, httplib::DataSink& sink) {
        if (*next >= shared->size()) {
            sink.done();
            return true;
        }
        // The pause falls between lines, not before the first: five lines at a pace of 2 ms take
        // at least 8 ms.
        if (*next > 0 && options_.pace_ms > 0 && !pause(options_.pace_ms)) return false;
        const std::string& line = (*shared)[(*next)++];
        return sink.write(line.data(), line.size());
    });
}

// The key under test comes in the JSON body, so this handler does not go through authorised.
void DevService::handle_key_check(const httplib::Request& req, httplib::Response& res) {
    if (!is_json_request(req)) return reply_error(res, 415, "The key check takes application/json.");
    auto body = read_json_body(req.body);
    if (!body || !body->is_object() || !body->contains("key") || !(*body)["key"].is_string()) {
        return reply_error(res, 400, "The request body must be a JSON object with a \"key\" string.");
    }
    std::string key = (*body)["key"].get<std::string>();
    bool known = false;
    for (const auto& k : options_.keys) known = known || k == key;
    if (!known) return reply_error(res, 401, "Unknown API key.");
    int64_t credits;
    {
        // Copied under the lock so that the reply can be built without holding it.
        std::lock_guard lock(mutex_);
        credits = credits_;
    }
    reply_json(res, 200,
               {{"user_id", "dev-user"},
                {"package_id", 1},
                {"package_name", "Development"},
                {"remaining_credits", credits},
                {"features", {"SCREENSHOT", "VOICE", "MODEL_SWAP", "SPECIFIC_LANGUAGE"}}});
}

// Checks run from key to form, type and content, and only then is a credit taken, so a refused
// upload costs nothing.
void DevService::handle_question(const httplib::Request& req, httplib::Response& res, bool voice) {
    if (!authorised(req, res)) return;
    auto parts = checked_form(req);
    if (!parts) return reply_error(res, 400, "Malformed upload form: " + parts.error());
    auto form = read_question_form(std::move(*parts));
    if (!form) return reply_error(res, 400, "Malformed upload form: " + form.error());

    const char* want_type = voice ? "audio/wav" : "image/png";
    if (*form->file.content_type != want_type)
        return reply_error(res, 415, std::string("This endpoint takes ") + want_type + " uploads.");

    std::variant<PngFacts, WavFacts> facts;
    if (voice) {
        auto wav = analyse_wav(form->file.content);
        if (!wav) return reply_error(res, 422, "The upload is not a readable WAV clip: " + wav.error());
        facts = std::move(*wav);
    } else {
        auto png = analyse_png(form->file.content);
        if (!png) return reply_error(res, 422, "The upload is not a readable PNG image: " + png.error());
        facts = std::move(*png);
    }
    {
        // Test and decrement share one lock: with one credit left, two questions at once give one
        // answer and one 402.
        std::lock_guard lock(mutex_);
        if (credits_ <= 0) return reply_error(res, 402, "No credits left this month.");
        --credits_;
    }

    std::vector<std::string> lines;
    // Each piece becomes one server-sent event, and the blank line after it is what ends the
    // event.
    for (auto& piece : pieces_of(answer_markdown(facts, form->model, form->preferred_syntax)))
        lines.push_back("data: " + json_text({{"type", "delta"}, {"data", piece}}) + "\n\n");
    lines.push_back("data: {\"type\":\"done\"}\n\n");
    res.status = 200;
    stream_lines(res, std::move(lines));
}

void DevService::handle_settings(const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    if (!is_json_request(req)) return reply_error(res, 415, "The settings take application/json.");
    auto body = read_json_body(req.body);
    if (!body || !body->is_object())
        return reply_error(res, 400, "The settings must be a JSON object.");
    {
        std::lock_guard lock(mutex_);
        // Replaces the earlier settings as a whole; nothing is merged.
        last_settings_ = std::move(*body);
    }
    reply_json(res, 200, {{"ok", true}});
}

void DevService::install_control() {
    server_.Post("/_control/script", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = read_json_body(req.body);
        if (!body) return reply_error(res, 400, body.error());
        // A single script is treated as a list of one.
        json list = body->is_array() ? *body : json::array({*body});
        std::vector<std::shared_ptr<Script>> parsed;
        for (const auto& item : list) {
            auto s = parse_script(item);
            // Nothing has been queued at this point, so one bad script in a list leaves the queue
            // unchanged.
            if (!s) return reply_error(res, 400, s.error());
            parsed.push_back(std::move(*s));
        }
        std::lock_guard lock(mutex_);
        for (auto& s : parsed) scripts_.push_back(std::move(s));
        // Counts the whole queue, not just this call: three scripts added to two still waiting
        // report 5.
        reply_json(res, 200, {{"queued", scripts_.size()}});
    });
    server_.Post("/_control/release", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = read_json_body(req.body);
        // The object check has to come first, since indexing by name throws on an array or a
        // string. A missing gate is read as null and is refused here.
        if (!body || !body->is_object() || !(*body)["gate"].is_string())
            return reply_error(res, 400, "expected {\"gate\": name}");
        {
            std::lock_guard lock(mutex_);
            open_gates_.insert((*body)["gate"].get<std::string>());
        }
        // Wakes all sleepers, because they share wake_ while waiting for different gates; each one
        // checks its own and the others sleep on.
        wake_.notify_all();
        reply_json(res, 200, {{"ok", true}});
    });
    // Restores credits and empties the lists, but a script already playing is held by its reply
    // and carries on, and one waiting at a gate needs a new release.
    server_.Post("/_control/reset", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        scripts_.clear();
        open_gates_.clear();
        // An empty array rather than null, so the requests endpoint still returns a list and
        // record can append to it.
        recorded_ = json::array();
        last_settings_ = nullptr;
        credits_ = options_.starting_credits;
        reply_json(res, 200, {{"ok", true}});
    });
    server_.Get("/_control/requests", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        reply_json(res, 200, recorded_);
    });
    server_.Get("/_control/settings", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        // Gives null after a reset until settings are posted again.
        reply_json(res, 200, last_settings_);
    });
}

}  // namespace zarvik::devservice
