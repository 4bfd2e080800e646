// SPDX-License-Identifier: GPL-3.0-or-later
// The server's own parsing, without a server: the size message, the close codes, the Host and
// Origin checks, the headers that choose a file's form, the command line, the embedded files.
#include "klasse/protocol.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <optional>
#include <string>

#include "klasse/assets.hpp"
#include "klasse/checks.hpp"
#include "klasse/options.hpp"

namespace zk {
namespace {

// Feeds literal text to the server's parsing and checking functions and compares what comes back,
// so it needs no socket, no process and no running server. Where a test walks a table of inputs,
// it prints the input on a mismatch, so the failing row is named. Accepted forms stand beside near
// misses, because the rules are about exact forms. The tests share no state and can run in any
// order.
TEST(KlasseSizeMessage, TakesOnlyTheExactFormAndClampsItsNumbers) {
    struct Case {
        const char* text;
        std::optional<TerminalSize> size;
    };
    // A number out of range is clamped, a wrong form is refused. "size 301 151" comes down to the
    // maxima, "size 0 0" rises to the minima, and 21 nines, too many for 64 bits, still count as
    // too large rather than as an error. A doubled blank, a leading zero, a sign or a trailing
    // newline gives nullopt.
    const Case cases[] = {
        {"size 80 25", TerminalSize{80, 25}},
        {"size 42 30", TerminalSize{42, 30}},
        {"size 1 1", TerminalSize{kMinColumns, kMinRows}},
        {"size 0 0", TerminalSize{kMinColumns, kMinRows}},
        {"size 999999999999999999999 7", TerminalSize{kMaxColumns, 7}},
        {"size 300 150", TerminalSize{300, 150}},
        {"size 301 151", TerminalSize{kMaxColumns, kMaxRows}},
        {"size 80  25", std::nullopt},
        {"size 080 25", std::nullopt},
        {"size +80 25", std::nullopt},
        {"size -80 25", std::nullopt},
        {"size 80 25 ", std::nullopt},
        {" size 80 25", std::nullopt},
        {"size 80 25\n", std::nullopt},
        {"size 80", std::nullopt},
        {"size 80x25", std::nullopt},
        {"Size 80 25", std::nullopt},
        {"size\t80 25", std::nullopt},
        {"size 8a 25", std::nullopt},
        {"", std::nullopt},
        {"size ", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseSizeMessage(c.text), c.size) << '"' << c.text << '"';
    }
    // The length is passed because a C string would end at the NUL. The ten characters and the NUL
    // make 11, so the parser sees the extra byte and has to refuse it.
    EXPECT_EQ(parseSizeMessage(std::string_view("size 80 25\0", 11)), std::nullopt);
}

TEST(KlasseCloseCodes, SayHowTheTrainerEnded) {
    EXPECT_EQ(trainerEndCode(0), 4000);         // exit 0
    // The argument is a wait status as waitpid fills it in, with the exit code in bits 8 to 15:
    // 106 << 8 means exit 106, and 4000 + 106 = 4106.
    EXPECT_EQ(trainerEndCode(106 << 8), 4106);  // exit 106
    EXPECT_EQ(trainerEndCode(255 << 8), 4255);
    // A signal number alone in the low bits means death by that signal, counted as shells do from
    // 128: SIGKILL is 9, so 4000 + 128 + 9 = 4137.
    EXPECT_EQ(trainerEndCode(SIGHUP), 4000 + 128 + SIGHUP);
    EXPECT_EQ(trainerEndCode(SIGKILL), 4137);
}

TEST(KlasseHostCheck, TakesOnlyTheServersOwnNamesAtItsPort) {
    const OwnNames names{
        {"localhost", "127.0.0.1", "[::1]", "schule", "192.168.1.20"}, 8080, false};
    // Letter case does not matter, but the port must be named, since 8080 is not the default of
    // http.
    for (const char* host : {"localhost:8080", "LOCALHOST:8080", "127.0.0.1:8080", "[::1]:8080",
                             "Schule:8080", "192.168.1.20:8080"}) {
        EXPECT_TRUE(hostAllowed(host, names)) << host;
    }
    // A foreign page whose name was made to resolve to this machine still sends its own name in
    // Host, so a name that only starts with an own one must fail, as "192.168.1.20.nip.io" does.
    // The port is compared as written: "08080" is not 8080.
    for (const char* host :
         {"", "localhost", "localhost:80", "localhost:08080", "localhost:8080:8080",
          "evil.example:8080", "localhost.:8080", "127.0.0.2:8080", "[::1]", "[::1]8080",
          "[::1:8080", "::1:8080", "localhost :8080", "localhost:", "192.168.1.20.nip.io:8080",
          "schule.evil.example:8080", "user@localhost:8080"}) {
        EXPECT_FALSE(hostAllowed(host, names)) << host;
    }
    // A Host without a port means the scheme's default, 80 for http and 443 for https; the last
    // field says which scheme applies. So "localhost" passes here and below, but "localhost:80"
    // fails on the https server.
    const OwnNames standard{{"localhost"}, 80, false};
    EXPECT_TRUE(hostAllowed("localhost", standard));
    EXPECT_TRUE(hostAllowed("localhost:80", standard));
    const OwnNames secure{{"localhost"}, 443, true};
    EXPECT_TRUE(hostAllowed("localhost", secure));
    EXPECT_FALSE(hostAllowed("localhost:80", secure));
}

TEST(KlasseOriginCheck, TakesOnlyThePagesOwnOrigin) {
    // The second argument is the request's Host, the third whether the page came over https. The
    // origin has to be that scheme and that host together, in either letter case.
    EXPECT_TRUE(originAllowed("http://localhost:8080", "localhost:8080", false));
    EXPECT_TRUE(originAllowed("HTTP://LocalHost:8080", "localhost:8080", false));
    EXPECT_TRUE(originAllowed("https://schule", "schule", true));
    // Browsers send "null" for pages without an origin of their own, such as sandboxed ones. A
    // slash at the end, another port or a longer host after a matching start is refused too.
    for (const char* origin :
         {"", "null", "http://localhost:8081", "https://localhost:8080", "http://localhost:8080/",
          "http://evil.example", "http://localhost:8080.evil.example", "localhost:8080"}) {
        EXPECT_FALSE(originAllowed(origin, "localhost:8080", false)) << origin;
    }
    EXPECT_FALSE(originAllowed("http://schule", "schule", true));
    EXPECT_FALSE(originAllowed("http://", "", false));
}

TEST(KlasseEncodings, GzipOnlyWhereTheClientTakesIt) {
    // "*" stands for the codings the header does not name, "x-gzip" is an old alias of gzip, and a
    // weight above zero is enough, even 0.001.
    for (const char* header : {"gzip", "gzip, deflate, br", "deflate, GZIP;q=0.5", "x-gzip", "*",
                               "br;q=1.0, gzip;q=0.001", " gzip ", "identity, *;q=0.1"}) {
        EXPECT_TRUE(acceptsGzip(header)) << header;
    }
    // A weight of zero refuses the coding however many digits it has. In "*, gzip;q=0" the entry
    // that names gzip wins over the star, although the star comes first.
    for (const char* header : {"", "identity", "deflate, br", "gzip;q=0", "gzip;q=0.000",
                               "gzip; q=0", "*, gzip;q=0", "*;q=0", "gzipped", "gzip;q=0.0"}) {
        EXPECT_FALSE(acceptsGzip(header)) << header;
    }
}

TEST(KlasseEntityTags, MatchTheTagItselfAWeakOneOrAny) {
    // The quotes are part of the tag, so a bare abc does not match. A W/ before the tag is passed
    // over, as the weak comparison for If-None-Match wants.
    EXPECT_TRUE(etagMatches("\"abc\"", "\"abc\""));
    EXPECT_TRUE(etagMatches("\"x\", W/\"abc\"", "\"abc\""));
    EXPECT_TRUE(etagMatches("*", "\"abc\""));
    EXPECT_FALSE(etagMatches("", "\"abc\""));
    EXPECT_FALSE(etagMatches("abc", "\"abc\""));
    EXPECT_FALSE(etagMatches("\"abcd\"", "\"abc\""));
}

TEST(KlasseCommandLine, ListensOnThisMachineAloneUntilToldWhere) {
    // The second argument is the trainer used when the command line names none.
    const ParsedOptions plain = parseOptions({}, "/usr/games/zifferkauz");
    EXPECT_EQ(plain.error, "");
    EXPECT_EQ(plain.options.address, "127.0.0.1");
    EXPECT_TRUE(plain.options.localOnly);
    EXPECT_EQ(plain.options.port, 8080);
    EXPECT_EQ(plain.options.trainer, "/usr/games/zifferkauz");

    // Values are taken both as the next argument and after "=". "*:80" leaves the address empty
    // and localOnly false, and "5m" becomes 5 * 60 = 300 seconds.
    const ParsedOptions all =
        parseOptions({"--listen", "*:80", "--trainer=/opt/t", "--idle", "5m", "--name", "schule",
                      "--max-sessions", "30", "--max-per-address=2", "--ping", "3", "--stuck", "2s",
                      "--cert", "c.pem", "--key", "k.pem"},
                     "x");
    EXPECT_EQ(all.error, "");
    EXPECT_EQ(all.options.address, "");
    EXPECT_FALSE(all.options.localOnly);
    EXPECT_EQ(all.options.port, 80);
    EXPECT_EQ(all.options.trainer, "/opt/t");
    EXPECT_EQ(all.options.idleSeconds, 300);
    EXPECT_EQ(all.options.names, std::vector<std::string>{"schule"});
    EXPECT_EQ(all.options.maxSessions, 30);
    EXPECT_EQ(all.options.maxPerAddress, 2);
    EXPECT_EQ(all.options.pingSeconds, 3);
    EXPECT_EQ(all.options.stuckSeconds, 2);
    EXPECT_EQ(all.options.cert, "c.pem");

    EXPECT_FALSE(parseOptions({"--listen", "[::1]:9000"}, "x").options.address.empty());
    EXPECT_TRUE(parseOptions({"--listen", "[::1]:9000"}, "x").options.localOnly);
    EXPECT_FALSE(parseOptions({"--listen", "192.168.1.20:9000"}, "x").options.localOnly);
    // Each entry is wrong in its own way: a value missing, a port above 65535, an address with
    // three parts, a zero where at least one is needed, a certificate without its key.
    for (const std::vector<std::string_view>& wrong :
         std::vector<std::vector<std::string_view>>{{"--listen"},
                                                    {"--listen", "8080"},
                                                    {"--listen", "localhost:99999"},
                                                    {"--listen", "schule:8080"},
                                                    {"--listen", "1.2.3:80"},
                                                    {"--idle", "5x"},
                                                    {"--ping", "0"},
                                                    {"--max-sessions", "0"},
                                                    {"--cert", "c.pem"},
                                                    {"--frobnicate"},
                                                    {"--name", "a b"},
                                                    {"extra"}}) {
        EXPECT_NE(parseOptions(wrong, "x").error, "") << wrong.front();
    }
    // A bare number is seconds; "2h" is 2 * 3600 = 7200.
    EXPECT_EQ(parseDuration("90"), 90);
    EXPECT_EQ(parseDuration("2h"), 7200);
    EXPECT_EQ(parseDuration("-1"), -1);
}

TEST(KlasseEmbeddedPage, ServesItsFixedFilesAndNothingElse) {
    for (const char* path : {"/", "/klasse.js", "/klasse.css", "/xterm.js", "/xterm.css",
                             "/addon-fit.js", "/zifferkauz.svg"}) {
        const Asset* asset = findAsset(path);
        // ASSERT rather than EXPECT, since the lines below go through the pointer.
        ASSERT_NE(asset, nullptr) << path;
        EXPECT_FALSE(asset->body.empty()) << path;
        // gzip's magic, and smaller than the file itself
        EXPECT_TRUE(asset->gzipped.starts_with("\x1f\x8b")) << path;
        EXPECT_LT(asset->gzipped.size(), asset->body.size()) << path;
        EXPECT_TRUE(asset->contentType.ends_with("; charset=utf-8")) << path;
        EXPECT_EQ(asset->etag.size(), 22u) << path;
    }
    // Paths are compared exactly, with no folding of case, dots or slashes. "/klasse.js?x" is
    // unknown as well, so a query has to be cut off before the lookup.
    for (const char* path : {"", "/index.html", "/../klasse.js", "/klasse.js/", "//klasse.js",
                             "/KLASSE.JS", "/klasse.js?x", "/etc/passwd", "/page/klasse.js"}) {
        EXPECT_EQ(findAsset(path), nullptr) << path;
    }
    EXPECT_NE(findAsset("/")->etag, findAsset("/klasse.js")->etag);
}

}  // namespace
}  // namespace zk
