// libFuzzer target: the reply reader fed with arbitrary bytes as a server's
// reply, then the JSON and fault decoders on whatever it accepts.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "http/context.h"
#include "http/response.h"

namespace {

// Each input is written into one end of a local socket pair and sugar_response_read reads it from
// the other, so no server is needed. An accepted response goes to both decoders in turn. The
// context and its owner last for the whole run, so the socket and cookies are reset after each
// input.
class QuietOwner : public SugarOwner {
public:
    void sugar_post_error(const char*, int, const char*, const char*) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 100000) return 0;
    static QuietOwner owner;
    static SUGARCONTEXT* context = sugar_new_context2(&owner, "sugar", "", nullptr);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    int buffer = 1 << 20;
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    size_t done = 0;
    while (done < size) {
        // Writer and reader share this thread, so a blocking send on a full buffer would hang;
        // bytes that do not fit are dropped.
        ssize_t n = send(pair[0], data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // Gives the reader an end of stream after the last byte instead of an endless wait.
    shutdown(pair[0], SHUT_WR);
    context->socket = pair[1];
    SUGARRESPONSE* response = sugar_response_read(context);
    if (response) {
        FAULTREPLY* fault = nullptr;
        if (sugar_response_decode_fault_reply(response, &fault) == 0) release_fault_reply(fault);
        QUERYREPLY* reply = nullptr;
        if (sugar_response_decode_query_reply(response, &reply) == 0) release_query_reply(reply);
        sugar_release_response(response);
    }
    context->socket = -1;
    sugar_release_cookies(context);
    close(pair[0]);
    close(pair[1]);
    return 0;
}
