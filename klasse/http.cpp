// SPDX-License-Identifier: GPL-3.0-or-later
// The HTTP side: the page's fixed files with their headers, and the checks every request and
// every WebSocket handshake must pass (Host, Origin, path).
#include <algorithm>
#include <string>

#include "klasse/state.hpp"

namespace zk {
namespace {

// An absent header, one over kMaxHeaderBytes and a failed copy all give an empty string, so the
// checks treat an oversized header like a missing one.
std::string header(lws* wsi, lws_token_indexes token) {
    const int length = lws_hdr_total_length(wsi, token);
    if (length <= 0 || length > kMaxHeaderBytes) return {};
    // One byte more than the header, for the null that lws_hdr_copy writes; the resize below takes
    // it off again.
    std::string value(static_cast<std::size_t>(length) + 1, '\0');
    if (lws_hdr_copy(wsi, value.data(), length + 1, token) < 0) return {};
    value.resize(static_cast<std::size_t>(length));
    return value;
}

// The Host names this server; names not known yet are looked up once more, in case the
// machine's addresses changed since.
bool hostKnown(Server& server, const std::string& host) {
    if (hostAllowed(host, server.names)) return true;
    refreshNames(server, true);
    return hostAllowed(host, server.names);
}

// Turns the library's 0 for success into true, so calls can be joined with &&. Each success moves
// *p on to where the next header goes. The names are passed with their colon, as the library
// expects them.
bool add(lws* wsi, const char* name, std::string_view value, unsigned char** p,
         unsigned char* end) {
    return lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(name),
                                       reinterpret_cast<const unsigned char*>(value.data()),
                                       static_cast<int>(value.size()), p, end) == 0;
}

// The headers every answer carries: the page may load and connect only to this server, and
// nothing may frame it, guess a file's type or learn where it came from.
bool addSafety(const Server& server, lws* wsi, const std::string& host, unsigned char** p,
               unsigned char* end) {
    const std::string socket = (server.names.tls ? "wss://" : "ws://") + host;
    const std::string policy =
        "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
        "connect-src 'self' " +
        socket +
        "; img-src 'self'; font-src 'self'; base-uri 'none'; "
        "form-action 'none'; frame-ancestors 'none'";
    return add(wsi, "content-security-policy:", policy, p, end) &&
           add(wsi, "x-content-type-options:", "nosniff", p, end) &&
           add(wsi, "referrer-policy:", "no-referrer", p, end) &&
           add(wsi, "x-frame-options:", "DENY", p, end);
}

// The library reports nonzero when the connection has to close, and -1 from the callback closes
// it. With 0 it stays open for another request.
int finish(lws* wsi) {
    return lws_http_transaction_completed(wsi) ? -1 : 0;
}

// A short German answer for a request the server does not serve.
int answerError(const Server& server, lws* wsi, unsigned status, std::string_view text,
                const std::string& host) {
    unsigned char buffer[LWS_PRE + 2048];
    // lws_write needs LWS_PRE bytes of its own in front of the data it is given, so writing starts
    // behind them.
    unsigned char* start = buffer + LWS_PRE;
    unsigned char* p = start;
    unsigned char* end = buffer + sizeof buffer - 1;
    // The library's functions give nonzero on failure and add() gives true on success, hence the
    // mixed negations. The first failure ends the chain, and the connection is closed.
    if (lws_add_http_header_status(wsi, status, &p, end) ||
        !add(wsi, "content-type:", "text/plain; charset=utf-8", &p, end) ||
        !addSafety(server, wsi, host.empty() ? "localhost" : host, &p, end) ||
        lws_add_http_header_content_length(wsi, text.size(), &p, end) ||
        lws_finalize_write_http_header(wsi, start, &p, end)) {
        return -1;
    }
    // The headers have already been written out, so the same buffer now takes the text. The text
    // has to fit into its 2048 bytes.
    std::copy(text.begin(), text.end(), start);
    if (lws_write(wsi, start, text.size(), LWS_WRITE_HTTP_FINAL) < 0) return -1;
    return finish(wsi);
}

// Sends the headers at once but leaves the body to sendMore, which the library calls through
// onHttp when the socket can take data. `per` carries what is still to be sent between those
// calls.
int answerFile(const Server& server, lws* wsi, PerSocket& per, const Asset& asset,
               const std::string& host, bool head) {
    const bool notModified = etagMatches(header(wsi, WSI_TOKEN_HTTP_IF_NONE_MATCH), asset.etag);
    const bool gzip = acceptsGzip(header(wsi, WSI_TOKEN_HTTP_ACCEPT_ENCODING));
    const std::string_view body = gzip ? asset.gzipped : asset.body;
    unsigned char buffer[LWS_PRE + 2048];
    unsigned char* start = buffer + LWS_PRE;
    unsigned char* p = start;
    unsigned char* end = buffer + sizeof buffer - 1;
    if (lws_add_http_header_status(wsi, notModified ? 304 : 200, &p, end) ||
        !add(wsi, "content-type:", asset.contentType, &p, end) ||
        !add(wsi, "etag:", asset.etag, &p, end) ||
        // Asked again each time, answered with 304 while the file is the same: a device loads it
        // once, and a newer server's page is never mixed with an older one's files.
        !add(wsi, "cache-control:", "no-cache", &p, end) ||
        !add(wsi, "vary:", "Accept-Encoding", &p, end) ||
        (gzip && !add(wsi, "content-encoding:", "gzip", &p, end)) ||
        !addSafety(server, wsi, host, &p, end) ||
        lws_add_http_header_content_length(wsi, notModified ? 0 : body.size(), &p, end) ||
        lws_finalize_write_http_header(wsi, start, &p, end)) {
        return -1;
    }
    // HEAD was told the length of the body that GET would send, but neither it nor a 304 is
    // followed by one, so the request ends here.
    if (notModified || head) return finish(wsi);
    // Points at the embedded file itself, with no copy made, so that data must stay in place until
    // the last piece is written.
    per.sending = body.data();
    per.sendingLength = body.size();
    lws_callback_on_writable(wsi);
    return 0;
}

int sendMore(lws* wsi, PerSocket& per) {
    // The socket may be reported writable with no file under way; there is then nothing to do.
    if (!per.sending) return 0;
    // One buffer serves all connections. That works because each call fills it and hands it over
    // before returning, so two calls must not run at the same time.
    static unsigned char buffer[LWS_PRE + kWriteChunk];
    const std::size_t length = std::min(kWriteChunk, per.sendingLength);
    // A body of two and a half chunks goes out as two LWS_WRITE_HTTP pieces and a final one. If it
    // divides evenly, the last full chunk is the final piece and no empty one follows.
    const bool last = length == per.sendingLength;
    std::copy(per.sending, per.sending + length, buffer + LWS_PRE);
    if (lws_write(wsi, buffer + LWS_PRE, length, last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP) <
        static_cast<int>(length)) {
        return -1;
    }
    per.sending += length;
    per.sendingLength -= length;
    if (!last) {
        lws_callback_on_writable(wsi);
        return 0;
    }
    // Cleared before finishing, as the connection may stay open and its next writable callback
    // must not find the old file.
    per.sending = nullptr;
    return finish(wsi);
}

int answer(Server& server, lws* wsi, PerSocket& per, std::string_view path) {
    // The library files the path under a token for the request's method, so the token that is
    // present tells GET from HEAD. Any other method leaves both false.
    const bool get = lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) > 0;
    const bool head = lws_hdr_total_length(wsi, WSI_TOKEN_HEAD_URI) > 0;
    const std::string host = header(wsi, WSI_TOKEN_HOST);
    // The Host is checked before method and path, so a request under a foreign name learns nothing
    // about which paths exist. Only this refusal is counted here; 405 and 404 are not.
    if (!hostKnown(server, host)) {
        ++server.counts.refused;
        noteChange(server);
        // The empty host makes answerError use "localhost", which keeps the unaccepted name out of
        // the answer's policy header.
        return answerError(server, wsi, 421, "Dieser Name gehört nicht zu diesem Server.\n", {});
    }
    if (!get && !head) return answerError(server, wsi, 405, "Nur Lesen ist erlaubt.\n", host);
    const Asset* asset = findAsset(path);
    if (!asset) return answerError(server, wsi, 404, "Nicht gefunden.\n", host);
    return answerFile(server, wsi, per, *asset, host, head);
}

}  // namespace

bool handshakeAllowed(Server& server, lws* wsi) {
    const std::string host = header(wsi, WSI_TOKEN_HOST);
    // The path comes first, so a handshake for another path does not set off the fresh lookup in
    // hostKnown. The Origin is compared with a Host already accepted. A handshake without an
    // Origin fails, and so does one that asks for a subprotocol.
    const bool allowed = header(wsi, WSI_TOKEN_GET_URI) == "/session" && hostKnown(server, host) &&
                         originAllowed(header(wsi, WSI_TOKEN_ORIGIN), host, server.names.tls) &&
                         lws_hdr_total_length(wsi, WSI_TOKEN_PROTOCOL) <= 0;
    if (!allowed) {
        ++server.counts.refused;
        noteChange(server);
    }
    return allowed;
}

int onHttp(Server& server, lws* wsi, PerSocket& per, lws_callback_reasons reason, void* in,
           std::size_t) {
    switch (reason) {
        case LWS_CALLBACK_HTTP:
            // The path goes on as a string_view without a copy, and the lookup is done with it
            // before this callback returns.
            return in ? answer(server, wsi, per, static_cast<const char*>(in)) : -1;
        case LWS_CALLBACK_HTTP_WRITEABLE:
            return sendMore(wsi, per);
        default:
            return 0;
    }
}

}  // namespace zk
