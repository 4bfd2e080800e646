// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/line_editor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/codepage.hpp"
#include "console/keys.hpp"

namespace zk {
namespace {

// What `type` gives back: the editor's state after the last key applied, and all that happened on
// the way there.
struct Typed {
    std::string line;  // the line being edited, or the last one entered
    std::string echo;  // what was put, with one '<' for every character taken back
    std::vector<std::string> entered;
    bool broke = false;
};

// Types the bytes into a fresh editor; `pauses` marks where the keyboard went quiet (the wait for
// the rest of an escape sequence ran out).
Typed type(const std::string& bytes, const std::string& pauseMarker = "") {
    // All bytes become keys first, and only then does the editor see them. A Break therefore stops
    // the editing, not the decoding.
    KeyDecoder decoder;
    LineEditor editor;
    Typed t;
    std::vector<Key> keys;
    std::string rest = bytes;
    // The cast matters for UTF-8 bytes: a plain char may be signed, and C3 would then be a
    // negative number.
    auto feed = [&](const std::string& part) {
        for (char b : part) feedByte(decoder, static_cast<unsigned char>(b), keys);
    };
    // Each marker is taken out and ends the pending sequence at that spot: "123 ESC | 4" feeds 123
    // and ESC, lets the wait run out, then feeds 4. An empty marker has to be kept out, since find
    // would match it at 0 every time and the loop would never end.
    if (!pauseMarker.empty()) {
        std::size_t at;
        while ((at = rest.find(pauseMarker)) != std::string::npos) {
            feed(rest.substr(0, at));
            endPending(decoder, keys);
            rest.erase(0, at + pauseMarker.size());
        }
    }
    feed(rest);
    // The end of the input counts as a pause too, so a last lone ESC still comes out as a key.
    endPending(decoder, keys);
    for (const Key& key : keys) {
        Echo echo;
        const EditOutcome outcome = applyKey(editor, key, echo);
        // Characters are taken back before new ones are put, so the marks stand in the order the
        // screen sees: 1, 2, Backspace gives "12<".
        t.echo += std::string(echo.erase, '<') + echo.put;
        // Leaves before anything is entered; the line typed so far stays in the editor and the
        // keys after it are never applied.
        if (outcome == EditOutcome::Break) {
            t.broke = true;
            break;
        }
        // takeLine empties the way for the next line within the same editor, which is why recall
        // can reach back to the line before.
        if (outcome == EditOutcome::Entered) t.entered.push_back(takeLine(editor));
    }
    t.line = editor.line;
    return t;
}

// One row of the table below. A '|' in `bytes` is a pause and never a typed character, as the test
// passes it to `type` as the marker.
struct EditCase {
    const char* name;
    std::string bytes;
    std::string line;
    std::string echo;
};

// GoogleTest finds this by the argument's type, so it must stay in the namespace of EditCase. A
// failure then shows the name instead of raw control bytes.
void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.name;
}

class LineEditing : public ::testing::TestWithParam<EditCase> {};

TEST_P(LineEditing, GivesLineAndEcho) {
    const EditCase& c = GetParam();
    const Typed t = type(c.bytes, "|");
    EXPECT_EQ(t.line, c.line);
    EXPECT_EQ(t.echo, c.echo);
}

// Literals are split after a hex escape where a hex digit follows, since "\x1a2" would be read as
// one escape. The NUL case gives its length, 3, because the string would otherwise end at the NUL.
// Expected umlauts are single code page bytes: C3 B6 becomes 94. In the invalid UTF-8 case FF, the
// cut-off C3 and the stray 80 vanish, while the '(' after C3 is typed. Names become test names, so
// they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Keys, LineEditing,
    ::testing::Values(EditCase{"Echo", "12a", "12a", "12a"},
                      EditCase{"BackspaceDel", "12\x7f", "1", "12<"},
                      EditCase{"BackspaceCtrlH", "12\x08", "1", "12<"},
                      EditCase{"CtrlS", "12\x13", "1", "12<"},
                      EditCase{"BackspaceOnEmptyLine", "\x7f\x7f", "", ""},
                      EditCase{"CtrlAErasesLine", "123\x01", "", "123<<<"},
                      EditCase{"LoneEscErasesLine", "123\x1b|4", "4", "123<<<4"},
                      EditCase{"LoneEscAtEndOfInput", "123\x1b", "", "123<<<"},
                      EditCase{"DoubleEscErasesOnce", "12\x1b\x1b|", "", "12<<"},
                      EditCase{"CtrlZIgnored",
                               "1\x1a"
                               "2",
                               "12", "12"},
                      EditCase{"OtherControlsIgnored",
                               "1\x02\x05\x07\x0b\x0c\x0e\x10\x11\x12\x14\x16\x17\x18\x19\x1c"
                               "2",
                               "12", "12"},
                      EditCase{"NulIgnored",
                               std::string("1\0"
                                           "2",
                                           3),
                               "12", "12"},
                      EditCase{"CursorKeysSwallowed",
                               "1\x1b[A\x1b[B\x1b[C\x1b[D"
                               "2",
                               "12", "12"},
                      EditCase{"HomeEndDeleteSwallowed",
                               "1\x1b[H\x1b[F\x1b[3~\x1b[1;5C"
                               "2",
                               "12", "12"},
                      EditCase{"FunctionKeysSwallowed",
                               "1\x1bOP\x1bOQ\x1b[15~\x1b[24~"
                               "2",
                               "12", "12"},
                      // The keypad in application mode: its keys, its Enter too, are ignored.
                      EditCase{"KeypadKeysSwallowed",
                               "1\x1bOM\x1bOk\x1bOq"
                               "2",
                               "12", "12"},
                      // Pasted control strings and sequences of every shape type nothing.
                      EditCase{"PastedSosString",
                               "1\x1bXsome text\x1b\\"
                               "2",
                               "12", "12"},
                      EditCase{"EscIntermediateAndFinal",
                               "1\x1b/A"
                               "2",
                               "12", "12"},
                      EditCase{"PrivateCsi",
                               "1\x1b[?25l"
                               "2",
                               "12", "12"},
                      // The rest of a sequence that stopped short is not taken for keys later.
                      EditCase{"CsiCutShortByAPause", "\x1b[|12", "12", "12"},
                      EditCase{"LinuxConsoleFunctionKeys",
                               "1\x1b[[A\x1b[[E"
                               "2",
                               "12", "12"},
                      // Esc before a key that begins no sequence is Esc, then that key.
                      EditCase{"EscThenDigitErasesAndTypes",
                               "12\x1b"
                               "3",
                               "3", "12<<3"},
                      EditCase{"EscThenLetterErasesAndTypes", "1\x1bx2", "x2", "1<x2"},
                      EditCase{"EscThenUmlaut", "1\x1b\xc3\xbc", "\x81", "1<\x81"},
                      EditCase{"EscEscCursorKeyErasesOnce", "12\x1b\x1b[D3", "3", "12<<3"},
                      EditCase{"CharsetDesignationSwallowed", "1\x1b(B2", "12", "12"},
                      EditCase{"CsiIntermediateSwallowed", "1\x1b[2 q2", "12", "12"},
                      EditCase{"EscInsideControlString", "1\x1b]0;x\x1b[A2", "12", "12"},
                      EditCase{"TitleSequenceSwallowed",
                               "1\x1b]0;Hallo\x07"
                               "2",
                               "12", "12"},
                      EditCase{"StringEndedByStSwallowed",
                               "1\x1bP1$r\x1b\\"
                               "2",
                               "12", "12"},
                      EditCase{"Umlaut", "m\xc3\xb6", "m\x94", "m\x94"},
                      EditCase{"EuroSignIgnored",
                               "1\xe2\x82\xac"
                               "2",
                               "12", "12"},
                      EditCase{"EmojiIgnored",
                               "1\xf0\x9f\x98\x80"
                               "2",
                               "12", "12"},
                      EditCase{"InvalidUtf8Ignored",
                               "1\xff\xc3(\x80"
                               "2",
                               "1(2", "1(2"},
                      EditCase{"OverlongIgnored",
                               "1\xc0\xaf\xe0\x80\xaf"
                               "2",
                               "12", "12"},
                      EditCase{"C1ControlIgnored",
                               "1\xc2\x9b"
                               "2",
                               "12", "12"}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

TEST(LineEditor, EnterEndsTheLineAsCrLfOrCrLf) {
    // CR LF must count as one Enter; as two it would add an empty line after "c". The "d" is
    // missing because no Enter follows it.
    EXPECT_EQ(type("a\rb\nc\r\nd").entered, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(type("\r\r").entered, (std::vector<std::string>{"", ""}));
    // An Enter inside a broken sequence still ends the line.
    EXPECT_EQ(type("5\x1b[1\r").entered, (std::vector<std::string>{"5"}));
}

TEST(LineEditor, CtrlCBreaks) {
    // The 3 after Ctrl-C must not reach the line, so "12" stays.
    const Typed t = type(
        "12\x03"
        "3");
    EXPECT_TRUE(t.broke);
    EXPECT_EQ(t.line, "12");
    // Also inside a control string that has only begun (ESC ] and no end yet).
    const Typed inString = type("12\x1b]0;Ti\x03");
    EXPECT_TRUE(inString.broke);
    // The ESC began a control string, so it must not act as the Esc key either, which would have
    // erased "12".
    EXPECT_EQ(inString.line, "12");
}

TEST(LineEditor, RecallBringsBackFurtherCharactersOfThePreviousLine) {
    struct Case {
        std::string bytes;
        std::string line;
    };
    // Recall goes by position: with "ab" typed over "12345", two characters stand, so Ctrl-D
    // brings the third, "3", and Ctrl-F the rest, "345".
    for (const Case& c : {
             Case{"12345\r\x04", "1"}, Case{"12345\r\x04\x04", "12"}, Case{"12345\r\x06", "12345"},
             Case{"12345\rab\x04", "ab3"}, Case{"12345\rab\x06", "ab345"},
             Case{"12345\r\x06\x04\x06", "12345"},  // never the line end, nothing past the end
             Case{"123\r12345\x04", "12345"},       // nothing further when the line is longer
             Case{"12345\r\x06\x01\x04", "1"},      // after erasing, recall starts again
             Case{"\x06\x04", ""},                  // no previous line yet
         }) {
        EXPECT_EQ(type(c.bytes).line, c.line) << c.bytes;
    }
}

TEST(LineEditor, HoldsAtMost126Characters) {
    const Typed t = type(std::string(300, '7'));
    EXPECT_EQ(t.line, std::string(126, '7'));
    EXPECT_EQ(t.echo, std::string(126, '7'));  // the characters beyond are not echoed either

    // The four characters beyond 126 are dropped, not kept waiting: one Backspace leaves 125, and
    // the 8 becomes the 126th. Were they kept, the Backspace would only take back the 130th.
    const Typed erased = type(std::string(130, '7') +
                              "\x7f"
                              "8");
    EXPECT_EQ(erased.line, std::string(125, '7') + "8");

    // Recall fills up to the cap and no further.
    const Typed recalled = type(std::string(126, '1') + "\r" + std::string(120, '2') + "\x06");
    // 120 characters stand, so recall adds those at positions 121 to 126 of the previous line, six
    // in all.
    EXPECT_EQ(recalled.line, std::string(120, '2') + std::string(6, '1'));
}

TEST(LineEditor, NeverHoldsOrEchoesAControlByte) {
    std::string everyByte;
    for (int b = 0; b < 256; ++b) {
        // CR and LF would empty the line by entering it and Ctrl-C (3) would stop the editor, so
        // the bytes after them would go untested.
        if (b != '\r' && b != '\n' && b != 3) everyByte += static_cast<char>(b);
    }
    // Typed twice, so that the low control bytes also arrive after the high bytes and in whatever
    // state those leave. No marker is given, so '|' is an ordinary character here.
    const Typed t = type(everyByte + everyByte);
    // Without the cast, code page bytes from 80 up could be negative and pass for control bytes.
    for (char ch : t.line) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f);
    for (char ch : t.echo) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f);
}

}  // namespace
}  // namespace zk
