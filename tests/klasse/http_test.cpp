// SPDX-License-Identifier: GPL-3.0-or-later
// What the server answers a browser: its own fixed files with their headers, compressed where the
// client takes it, 304 for a file it has; nothing else. Which requests and handshakes it refuses:
// a Host not its own (a rebound DNS name), a page of another site, another path. TLS with a
// certificate given, and localhost alone until told where to listen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "klasse/names.hpp"
#include "klasse/running_server.hpp"
#include "klasse/ws_client.hpp"
#include "support/process.hpp"

namespace zk::testing {
namespace {

std::string get(int port, const std::string& path, const std::string& headers = "") {
    return httpRequest(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                 std::to_string(port) + "\r\n" + headers + "\r\n");
}

// GoogleTest builds the fixture anew for every test, so no test meets sessions left by another. A
// fatal failure in SetUp skips the test body, so the bodies can use server.port without checking
// it.
struct KlasseHttp : ::testing::Test {
    KlasseServer server;
    void SetUp() override { ASSERT_GT(server.port, 0) << server.log(); }
};

TEST_F(KlasseHttp, ServesThePageWithItsSafetyHeaders) {
    const std::string page = get(server.port, "/");
    ASSERT_TRUE(page.starts_with("HTTP/1.1 200")) << page.substr(0, 300);
    for (const std::string& header : std::vector<std::string>{
             "content-type: text/html; charset=utf-8",
             "content-security-policy: default-src 'none'; script-src 'self'; style-src 'self' "
             "'unsafe-inline'; connect-src 'self' ws://127.0.0.1:" +
                 std::to_string(server.port) +
                 "; img-src 'self'; font-src 'self'; base-uri 'none'; form-action 'none'; "
                 "frame-ancestors 'none'\r\n",
             "x-content-type-options: nosniff\r\n", "referrer-policy: no-referrer\r\n",
             "cache-control: no-cache\r\n", "etag: \""}) {
        EXPECT_NE(page.find(header), std::string::npos) << header;
    }
    EXPECT_NE(page.find("<html lang=\"de\">"), std::string::npos);
    EXPECT_EQ(page.find("http://"), std::string::npos) << "the page loads from elsewhere";
    const std::string notFound = get(server.port, "/nothing");
    EXPECT_TRUE(notFound.starts_with("HTTP/1.1 404")) << notFound.substr(0, 100);
    EXPECT_NE(notFound.find("x-content-type-options: nosniff"), std::string::npos);
}

TEST_F(KlasseHttp, SendsEachFileCompressedWhereTakenAndOnlyOnceToADevice) {
    for (const char* path : {"/xterm.js", "/klasse.js", "/klasse.css"}) {
        const std::string plain = get(server.port, path);
        // br is offered too, yet gzip is the encoding expected.
        const std::string packed = get(server.port, path, "Accept-Encoding: gzip, br\r\n");
        ASSERT_TRUE(packed.starts_with("HTTP/1.1 200")) << path;
        EXPECT_NE(packed.find("content-encoding: gzip\r\n"), std::string::npos) << path;
        EXPECT_EQ(plain.find("content-encoding"), std::string::npos) << path;
        // Whole answers are compared, headers included, so the saving must outweigh the added
        // content-encoding line.
        EXPECT_LT(packed.size(), plain.size()) << path;
        // 6 is the length of "etag: ", so the tag is the rest of that line and goes back
        // unchanged, quotes included. It is taken from the compressed answer, while the repeated
        // request does not accept gzip: the 304 must come all the same.
        const std::size_t at = packed.find("etag: ") + 6;
        const std::string tag = packed.substr(at, packed.find("\r\n", at) - at);
        const std::string again = get(server.port, path, "If-None-Match: " + tag + "\r\n");
        EXPECT_TRUE(again.starts_with("HTTP/1.1 304")) << again.substr(0, 100);
        // 4 steps over the blank line that ends the headers, leaving just the body.
        EXPECT_EQ(again.substr(again.find("\r\n\r\n") + 4), "") << "a body sent with 304";
    }
}

TEST_F(KlasseHttp, NoPathFromTheUrlReachesTheFileSystemAndOnlyReadingIsServed) {
    // Besides climbing paths, plain and percent-encoded, these are near misses: /klasse.js and
    // /xterm.js are served, but not below /page or /vendor, and the page answers to / but not to
    // /index.html.
    for (const char* path :
         {"/../../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/index.html", "/page/klasse.js",
          "//etc/passwd", "/klasse.js%00.html", "/vendor/xterm.js"}) {
        const std::string answer = get(server.port, path);
        // An empty answer counts as a refusal as well.
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 404") || answer.starts_with("HTTP/1.1 403") ||
                    answer.starts_with("HTTP/1.1 400") || answer.empty())
            << path << ": " << answer.substr(0, 100);
        EXPECT_EQ(answer.find("root:"), std::string::npos) << path;
    }
    // Content-Length matches the three bytes of the body, so the request is complete and only its
    // method can be the reason to refuse it.
    const std::string post = httpRequest(
        server.port, "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) +
                         "\r\nContent-Length: 3\r\n\r\nabc");
    EXPECT_FALSE(post.starts_with("HTTP/1.1 200")) << post.substr(0, 100);
    const std::string garbage = httpRequest(server.port, "\x01\x02 nonsense\r\n\r\n");
    EXPECT_FALSE(garbage.starts_with("HTTP/1.1 200"));
    EXPECT_TRUE(get(server.port, "/").starts_with("HTTP/1.1 200")) << "down after bad requests";
}

TEST_F(KlasseHttp, AHostNotItsOwnIsRefusedAsARebindingWouldBring) {
    // The second name begins with the right address, so comparing only the start would let it
    // through; the third has a right name with the wrong port.
    for (const char* host : {"evil.example", "127.0.0.1.nip.io", "localhost:1", ""}) {
        const std::string answer =
            httpRequest(server.port, std::string("GET / HTTP/1.1\r\nHost: ") + host + "\r\n\r\n");
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 421") || answer.starts_with("HTTP/1.1 400"))
            << host << ": " << answer.substr(0, 100);
        EXPECT_EQ(answer.find("<html"), std::string::npos) << host;
    }
    // The counterpart: the same request with localhost and the right port is served, so the
    // refusals above come from the Host alone.
    const std::string port = ":" + std::to_string(server.port);
    EXPECT_TRUE(httpRequest(server.port, "GET / HTTP/1.1\r\nHost: localhost" + port + "\r\n\r\n")
                    .starts_with("HTTP/1.1 200"));
}

TEST_F(KlasseHttp, OnlyThePagesOwnOriginOpensASession) {
    const std::string port = std::to_string(server.port);
    struct Case {
        Handshake handshake;
        bool opens;
    };
    // The handshake fields are path, host, origin, extra headers and the address to connect from.
    // The https row differs from the page's origin only in its scheme. In the evil.example row
    // with the port, Host and Origin agree with each other, which must not be enough.
    const Case cases[] = {
        {{"/session", "", "", "", ""}, true},
        {{"/session", "localhost:" + port, "http://localhost:" + port, "", ""}, true},
        {{"/session", "", "http://evil.example", "", ""}, false},
        {{"/session", "", "null", "", ""}, false},
        {{"/session", "", "-", "", ""}, false},
        {{"/session", "", "https://127.0.0.1:" + port, "", ""}, false},
        {{"/session", "evil.example:" + port, "http://evil.example:" + port, "", ""}, false},
        {{"/", "", "", "", ""}, false},
        {{"/session/x", "", "", "", ""}, false},
        {{"/session", "", "", "Sec-WebSocket-Protocol: other\r\n", ""}, false},
    };
    for (const Case& c : cases) {
        WsClient client;
        const int status = openSession(client, server.port, c.handshake);
        EXPECT_EQ(status == 101, c.opens)
            << c.handshake.path << " " << c.handshake.host << " " << c.handshake.origin << " "
            << c.handshake.extra << ": " << status;
    }
    // Two rows open a session, so two trainers are the most there can be; fewer also pass.
    EXPECT_TRUE(childrenOf(server.pid).size() <= 2u) << "a trainer for a refused handshake";
}

TEST(KlasseListening, OnThisMachineAloneUntilToldWhere) {
    // Port 0 lets the system choose a free port, which server.port then gives.
    KlasseServer local({"--listen", "localhost:0"});
    ASSERT_GT(local.port, 0);
    EXPECT_NE(local.printed().find("http://localhost:" + std::to_string(local.port) + "/"),
              std::string::npos)
        << local.printed();
    EXPECT_NE(local.printed().find("--listen '*:"), std::string::npos);
    const std::string listening =
        shellOutput("ss -ltnH 'sport = :" + std::to_string(local.port) + "'");
    EXPECT_NE(listening.find("127.0.0.1:" + std::to_string(local.port)), std::string::npos)
        << listening;
    EXPECT_EQ(listening.find("*:" + std::to_string(local.port)), std::string::npos) << listening;
    EXPECT_EQ(listening.find("0.0.0.0:" + std::to_string(local.port)), std::string::npos)
        << listening;

    KlasseServer all({"--listen", "*:0"});
    ASSERT_GT(all.port, 0);
    // Every network's address is printed, each a page to open.
    for (const NetworkAddress& address : networkAddresses()) {
        // On a machine without network addresses the loop checks nothing.
        EXPECT_NE(all.printed().find("http://" + address.address + ":" + std::to_string(all.port) +
                                     "/   (Netz " + address.network + ")"),
                  std::string::npos)
            << all.printed();
    }
    EXPECT_NE(all.printed().find("Beenden mit Strg-C"), std::string::npos);
}

TEST(KlasseTls, ServesWithTheSchoolsCertificate) {
    ScratchDir dir("klasse-tls");
    const std::string cert = dir.str("cert.pem");
    const std::string key = dir.str("key.pem");
    int code = 0;
    // A self-signed certificate, with -nodes leaving the key unencrypted so that no passphrase is
    // asked for.
    shellOutput("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout " +
                    key + " -out " + cert,
                &code);
    ASSERT_EQ(code, 0);
    KlasseServer server({"--cert", cert, "--key", key});
    ASSERT_GT(server.port, 0) << server.log();
    EXPECT_NE(server.printed().find("https://localhost:"), std::string::npos) << server.printed();
    const std::string port = std::to_string(server.port);
    // The doubled backslashes leave the line ends for the shell's printf to make. With -quiet,
    // s_client keeps reading after its input ends, so Connection: close is what ends the exchange,
    // and timeout bounds it at ten seconds.
    const std::string answer = shellOutput(
        "printf 'GET / HTTP/1.1\\r\\nHost: localhost:" + port +
        "\\r\\nConnection: close\\r\\n\\r\\n' | timeout 10 openssl s_client -quiet -connect "
        "127.0.0.1:" +
        port + " 2>/dev/null");
    EXPECT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << answer.substr(0, 300);
    EXPECT_NE(answer.find("connect-src 'self' wss://localhost:" + port), std::string::npos);
    // Without TLS nothing is served.
    EXPECT_FALSE(get(server.port, "/").starts_with("HTTP/1.1 200"));
}

}  // namespace
}  // namespace zk::testing
