// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/codepage.hpp"

#include <gtest/gtest.h>

namespace zk {
namespace {

TEST(CodePage, GermanTextsRoundTrip) {
    for (std::string_view text :
         {"Was möchtest Du trainieren?", "übernimmt Schäden könnten", "ÄÖÜß äöü"}) {
        std::string back;
        for (char ch : cp437Text(text)) appendUtf8Of(back, static_cast<unsigned char>(ch));
        EXPECT_EQ(back, text);
    }
    EXPECT_EQ(cp437Text("ö"), "\x94");
    EXPECT_EQ(cp437Text("ü"), "\x81");
    EXPECT_EQ(cp437Text("ä"), "\x84");
}

TEST(CodePage, ControlCodesAndForeignCharactersHaveNoPlace) {
    EXPECT_FALSE(cp437Of(0x1B));
    EXPECT_FALSE(cp437Of(0x7F));
    EXPECT_FALSE(cp437Of(0x263A));  // the smiley code page 437 shows for 0x01 is no typed key
    EXPECT_FALSE(cp437Of(0x20AC));  // the euro sign
    EXPECT_EQ(cp437Of('A'), 'A');
    EXPECT_EQ(cp437Of(0x2591), 0xB0);
}

}  // namespace
}  // namespace zk
