// SPDX-License-Identifier: GPL-3.0-or-later
// The documents as a reader gets them: both manual pages lint clean and render without a warning,
// the German one breaks words as German does at every width, no text of the program's screens is
// ever broken, README.md and both pages show each example the guide tests run, and the desktop
// entry validates.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "console/keys.hpp"
#include "support/guide.hpp"
#include "support/installed.hpp"
#include "support/screens.hpp"
#include "support/text.hpp"

namespace zk::testing {
namespace {

namespace fs = std::filesystem;

const std::string kSource = ZIFFERKAUZ_SOURCE_DIR;
const std::string kEnglishPage = kSource + "/doc/zifferkauz.6";
const std::string kGermanPage = kSource + "/doc/zifferkauz.de.6";

std::string rendered(const std::string& page, int width) {
    return shellOutput("LC_ALL=C.UTF-8 MANWIDTH=" + std::to_string(width) + " man -l " + page);
}

// The rendered text as one line: rows joined, runs of blanks made one.
std::string joined(const std::string& text) {
    return std::regex_replace(text, std::regex("\\s+"), " ");
}

// The text with every word broken at a row's end made whole again.
std::string unbroken(const std::string& text) {
    return std::regex_replace(text, std::regex("\xe2\x80\x90\n\\s*"), "");
}

// The screens' texts as the program shows them, each on a row of its own.
std::vector<std::string> screenRows() {
    std::vector<std::string> rows;
    for (const std::string& row : menuRows()) {
        if (!row.empty() && row != rule()) rows.push_back(row);
    }
    for (const char* row :
         {"Wie hoch willst du rechnen:", "Was gibt 7+9",
          "Du hast die Noten: 2 in Deutschland oder die Note", "5 in der Schweiz!", "((ENTER))",
          "Der Autor \xc3\xbc"
          "bernimmt keine haftung f\xc3\xbcr entstandene Sch\xc3\xa4"
          "den die durch dieses",
          "Programm entstanden sind oder sein k\xc3\xb6nnten."})
        rows.emplace_back(row);
    return rows;
}

struct Page {
    std::string path;
    std::vector<std::string> sections;
    std::vector<std::string> texts;   // what the page must say, whatever the width
    std::vector<std::string> quotes;  // screen texts quoted in running text: never broken
};

std::vector<Page> pages() {
    return {
        {kEnglishPage,
         {"NAME", "SYNOPSIS", "DESCRIPTION", "FOR PARENTS AND TEACHERS", "KEYS", "EXIT STATUS",
          "EXAMPLE", "FILES", "SEE ALSO"},
         {"not marked as right or wrong", "The drill under way and its grades are then gone",
          "(run-time error 106 at 0002:0000", "(please round the result)",
          "You have the grades: 2 in Germany or the grade 5 in Switzerland!", "press Enter",
          "The author accepts no liability for damage", "$FFFFFFFF", "Ctrl-D"},
         {"\xe2\x80\x9cLaufzeitfehler 106 bei 0002:0000\xe2\x80\x9d",
          "\xe2\x80\x9c(Ergebniss bitte runden)\xe2\x80\x9d",
          "\xe2\x80\x9cLaufzeitfehler 106 bei 0003:0002\xe2\x80\x9d", "((ENTER))"}},
        {kGermanPage,
         {"NAME",
          "\xc3\x9c"
          "BERSICHT",
          "BESCHREIBUNG",
          "F\xc3\x9cR ELTERN UND LEHRKR\xc3\x84"
          "FTE",
          "TASTEN", "EXIT-STATUS", "BEISPIEL", "DATEIEN", "SIEHE AUCH"},
         {"Das Programm sagt nicht, ob eine Antwort richtig war",
          "Die angefangene \xc3\x9c"
          "bung und ihre Noten sind damit verloren",
          "$FFFFFFFF", "Strg+D"},
         {"\xe2\x80\x9eLaufzeitfehler 106 bei 0002:0000\xe2\x80\x9c",
          "\xe2\x80\x9e(Ergebniss bitte runden)\xe2\x80\x9c",
          "\xe2\x80\x9eLaufzeitfehler 106 bei 0003:0002\xe2\x80\x9c", "((ENTER))"}},
    };
}

constexpr int kNarrowest = 40;
constexpr int kWidest = 120;

// ---- The keys as the guide lists them, held against the decoder's table of control keys.

using KeyNames = std::set<std::string>;

// Names a document's entry gives, split where the document joins them.
KeyNames split(std::string names, const std::string& joiner) {
    KeyNames out;
    for (std::size_t at; (at = names.find(joiner)) != std::string::npos;) {
        out.insert(names.substr(0, at));
        names.erase(0, at + joiner.size());
    }
    out.insert(names);
    return out;
}

// The first cells of a Markdown table after a heading, its header row and the catch-all left out.
std::vector<KeyNames> keysInReadme(const std::string& heading, const std::string& joiner) {
    std::istringstream in(readFile(kSource + "/README.md"));
    std::vector<KeyNames> rows;
    bool inTable = false;
    for (std::string line; std::getline(in, line);) {
        if (line == heading) {
            inTable = true;
            continue;
        }
        if (!inTable) continue;
        if (line.rfind("|", 0) != 0) {
            if (!rows.empty()) break;
            continue;
        }
        if (line.rfind("|---", 0) == 0) continue;
        const std::string cell = line.substr(2, line.find(" |", 2) - 2);
        if (cell == "Key" || cell == "Taste" || cell == "anything else") continue;
        rows.push_back(split(cell, joiner));
    }
    return rows;
}

// The tags of a manual page's section of keys (.TP, then .B or .BR naming the keys).
std::vector<KeyNames> keysInPage(const std::string& page, const std::string& section) {
    std::istringstream in(readFile(page));
    std::vector<KeyNames> rows;
    bool inSection = false;
    bool tag = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH", 0) == 0) {
            inSection = line == ".SH " + section;
            continue;
        }
        if (!inSection) continue;
        if (line == ".TP") {
            tag = true;
            continue;
        }
        if (!tag) continue;
        tag = false;
        line = line.substr(line.find(' ') + 1);  // after .B or .BR
        line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
        line = std::regex_replace(line, std::regex(R"(\\\(:u)"), "\xc3\xbc");
        line = std::regex_replace(line, std::regex(R"( ", " )"), ", ");
        rows.push_back(split(line, ", "));
    }
    return rows;
}

// What the table says: for each kind of key, its names in one language.
std::vector<KeyNames> keysInTable(bool german) {
    std::map<KeyKind, KeyNames> byKind;
    for (const ControlKey& key : kControlKeys) {
        const std::string name = german ? key.german : key.english;
        if (!name.empty()) byKind[key.kind].insert(name);
    }
    std::vector<KeyNames> rows;
    for (const auto& [kind, names] : byKind) rows.push_back(names);
    return rows;
}

std::string shown(const std::vector<KeyNames>& rows) {
    std::string out;
    for (const KeyNames& row : rows) {
        out += "\n  ";
        for (const std::string& name : row) out += name + "; ";
    }
    return out;
}

// README.md's two tables of keys and both manual pages name each key the decoder knows, with the
// others that do the same, and none it does not know.
TEST(Documents, TheGuideNamesTheKeysTheTableOfControlKeysHolds) {
    auto sorted = [](std::vector<KeyNames> rows) {
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    const auto english = sorted(keysInTable(false));
    const auto german = sorted(keysInTable(true));
    const struct {
        const char* where;
        std::vector<KeyNames> rows;
        const std::vector<KeyNames>& expected;
    } documents[] = {
        {"README.md, Keys", keysInReadme("### Keys", ", "), english},
        {"README.md, Tasten beim Tippen", keysInReadme("### Tasten beim Tippen", " oder "), german},
        {"the English page", keysInPage(kEnglishPage, "KEYS"), english},
        {"the German page", keysInPage(kGermanPage, "TASTEN"), german},
    };
    for (const auto& d : documents) {
        EXPECT_EQ(sorted(d.rows), d.expected) << d.where << " lists" << shown(sorted(d.rows))
                                              << "\nwhere the table holds" << shown(d.expected);
    }
}

TEST(Documents, BothManPagesLintCleanAndRenderWhole) {
    for (const Page& page : pages()) {
        SCOPED_TRACE(page.path);
        int code = -1;
        EXPECT_EQ(shellOutput("mandoc -Tlint " + page.path, &code), "");
        EXPECT_EQ(code, 0);
        EXPECT_EQ(shellOutput("groff -ww -z -man " + page.path, &code), "");
        EXPECT_EQ(code, 0);
        for (int width = kNarrowest; width <= kWidest; width += 8) {
            SCOPED_TRACE("width " + std::to_string(width));
            const std::string text = rendered(page.path, width);
            ASSERT_EQ(text.find("warning"), std::string::npos) << text;
            for (const auto& section : page.sections)
                EXPECT_NE(text.find("\n" + section + "\n"), std::string::npos) << section;
            // Displays are never filled: each screen row stands whole on a row of the page.
            for (const auto& row : screenRows())
                EXPECT_NE(text.find(row), std::string::npos) << row;
            // Running text may break words; a screen text quoted in it breaks at blanks only.
            for (const auto& said : page.texts)
                EXPECT_NE(joined(unbroken(text)).find(said), std::string::npos) << said;
            const std::string flat = joined(text);
            for (const auto& quote : page.quotes)
                EXPECT_NE(flat.find(quote), std::string::npos) << quote;
        }
    }
}

// English patterns break "bietet" as "bi-etet" and "Zeichen" as "Ze-ichen"; German never breaks
// inside ei, ie, eu, au, äu, ch, ck or sch.
bool breaksAsGermanNever(const std::string& left, const std::string& right) {
    const auto endsWith = [&](const char* tail) {
        const std::string t = tail;
        return left.size() >= t.size() && left.compare(left.size() - t.size(), t.size(), t) == 0;
    };
    const auto startsWith = [&](const char* head) { return right.rfind(head, 0) == 0; };
    return (endsWith("e") && (startsWith("i") || startsWith("u"))) ||
           (endsWith("i") && startsWith("e")) || (endsWith("a") && startsWith("u")) ||
           (endsWith("\xc3\xa4") && startsWith("u")) ||
           (endsWith("c") && (startsWith("h") || startsWith("k"))) ||
           (endsWith("s") && startsWith("ch"));
}

TEST(Documents, TheGermanPageBreaksWordsOnlyAsGermanDoes) {
    // A word broken at the end of a row: the hyphen U+2010, then the rest on the next row.
    const std::regex broken("(\\S+)\xe2\x80\x90\n\\s*(\\S+)");
    int breaks = 0;
    std::set<std::string> wrong;
    for (int width = kNarrowest; width <= kWidest; width += 2) {
        const std::string text = rendered(kGermanPage, width);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), broken);
             it != std::sregex_iterator(); ++it) {
            ++breaks;
            if (breaksAsGermanNever((*it)[1], (*it)[2]))
                wrong.insert((*it)[1].str() + "-" + (*it)[2].str());
        }
    }
    // The page is hyphenated (with German patterns), so some width breaks a word.
    EXPECT_GT(breaks, 0);
    std::string all;
    for (const auto& w : wrong) all += w + " ";
    EXPECT_EQ(all, "");
}

// The words broken at a row's end in a rendered page, each with the hyphen where it broke.
std::vector<std::string> brokenWords(const std::string& text) {
    static const std::regex broken("(\\S+)\xe2\x80\x90\n\\s*(\\S+)");
    std::vector<std::string> words;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), broken);
         it != std::sregex_iterator(); ++it)
        words.push_back((*it)[1].str() + "-" + (*it)[2].str());
    return words;
}

TEST(Documents, NeitherPageHyphenatesTheProjectsOwnNames) {
    // The program's name (in the paths of its files too), the guide's file, the signals' names
    // and the section that the pages point to.
    const char* names[] = {"zifferkauz", "Zifferkauz", "README", "SIGINT",
                           "SIGTSTP",    "SIGPIPE",    "STATUS"};
    std::set<std::string> wrong;
    for (const std::string& page : {kEnglishPage, kGermanPage}) {
        for (int width = kNarrowest; width <= kWidest; ++width) {
            for (const std::string& word : brokenWords(rendered(page, width))) {
                std::string whole = word;
                whole.erase(whole.find('-', whole.find_last_of('-') == std::string::npos
                                                ? 0
                                                : whole.find_last_of('-')),
                            1);
                for (const char* name : names) {
                    if (whole.find(name) != std::string::npos)
                        wrong.insert(page.substr(page.rfind('/') + 1) + ": " + word);
                }
            }
        }
    }
    std::string all;
    for (const auto& w : wrong) all += w + " ";
    EXPECT_EQ(all, "");
}

// Groff's German patterns know the umlauts only through the hyphenation codes the page gives
// them: without, they saw only "bergangen" in "übergangen" and broke it as "überg-angen". Each
// word, set in a column too narrow for any syllable, breaks at German syllables only.
TEST(Documents, TheGermanPageBreaksWordsWithUmlautsAtTheirSyllables) {
    struct Word {
        const char* page;     // as the page writes it
        const char* allowed;  // every place German allows a break
    };
    const Word words[] = {
        {"\\(:ubergangen",
         "\xc3\xbc"
         "ber-gan-gen"},
        {"R\\(:ucktaste",
         "R\xc3\xbc"
         "ck-tas-te"},
        {"Men\\(:uwahl",
         "Me-n\xc3\xbc"
         "-wahl"},
        {"h\\(:ochstens",
         "h\xc3\xb6"
         "chs-tens"},
        {"zur\\(:uck",
         "zu-r\xc3\xbc"
         "ck"},
        {"m\\(:ochtest",
         "m\xc3\xb6"
         "ch-test"},
        {"Lehrkr\\(:afte",
         "Lehr-kr\xc3\xa4"
         "f-te"},
        {"Sch\\(:aden",
         "Sch\xc3\xa4"
         "-den"},
        {"F\\(:unftel",
         "F\xc3\xbc"
         "nf-tel"},
        {"gr\\(:o\\(ssere",
         "gr\xc3\xb6"
         "-\xc3\x9f"
         "e-re"},
        {"g\\(:ultige",
         "g\xc3\xbc"
         "l-ti-ge"},
        {"\\(:Ubungen",
         "\xc3\x9c"
         "bun-gen"},
        {"zw\\(:olften",
         "zw\xc3\xb6"
         "lf-ten"},
    };
    // The page's own settings, up to its first section, then the words in a column of one.
    const std::string page = readFile(kGermanPage);
    std::string test = page.substr(0, page.find("\n.SH NAME")) + "\n.SH W\n.ll 1n\n";
    for (const Word& w : words) test += std::string(w.page) + "\n";
    const fs::path file = fs::temp_directory_path() / ("zk-words-" + std::to_string(getpid()));
    std::ofstream(file) << test;
    // Its warnings that the column is too narrow stay out of the text.
    const std::string text = runCommand(
        {"sh", "-c", "LC_ALL=C.UTF-8 MANWIDTH=80 man -l \"$0\" 2>/dev/null", file.string()});
    fs::remove(file);
    // The pieces, each on a row of its own, those that go on ending in a hyphen.
    std::vector<std::string> made;
    std::string word;
    std::istringstream rows(text);
    for (std::string row; std::getline(rows, row);) {
        row = std::regex_replace(row, std::regex("^\\s+|\\s+$"), "");
        if (row.empty() || row.find("ZIFFERKAUZ") != std::string::npos || row == "W") continue;
        const std::string hyphen = "\xe2\x80\x90";
        if (row.size() > hyphen.size() && row.compare(row.size() - 3, 3, hyphen) == 0) {
            word += row.substr(0, row.size() - 3) + "-";
        } else {
            made.push_back(word + row);
            word.clear();
        }
    }
    ASSERT_GE(made.size(), std::size(words)) << text;
    int breaks = 0;
    for (std::size_t i = 0; i < std::size(words); ++i) {
        const std::string allowed = words[i].allowed;
        std::string plain = allowed;
        plain.erase(std::remove(plain.begin(), plain.end(), '-'), plain.end());
        SCOPED_TRACE(plain);
        // Each break the page made lies where one is allowed.
        std::size_t inAllowed = 0;
        for (std::size_t at = 0; at < made[i].size(); ++at) {
            while (inAllowed < allowed.size() && allowed[inAllowed] == '-' && made[i][at] != '-')
                ++inAllowed;
            if (made[i][at] == '-') ++breaks;
            EXPECT_EQ(made[i][at], allowed[inAllowed]) << made[i] << " against " << allowed;
            ++inAllowed;
        }
    }
    EXPECT_GT(breaks, 0);  // the column is narrow enough that words are broken at all
}

TEST(Documents, ReadmeAndBothPagesShowEveryExampleOfTheGuide) {
    const std::string readme = readFile(kSource + "/README.md");
    const std::string german = joined(rendered(kGermanPage, 200));
    const std::string english = joined(rendered(kEnglishPage, 200));
    for (const GuideExample& e : guideExamples()) {
        SCOPED_TRACE(e.id);
        const std::string limit = std::to_string(e.limit);
        EXPECT_NE(readme.find("| " + e.german + " | " + e.choice + " | " + limit + " |"),
                  std::string::npos);
        EXPECT_NE(german.find(e.german + ": Men\xc3\xbc " + e.choice + ", Obergrenze " + limit),
                  std::string::npos);
        EXPECT_NE(english.find(e.english + ": menu " + e.choice + ", limit " + limit),
                  std::string::npos);
    }
    for (const auto& row : screenRows()) EXPECT_NE(readme.find(row), std::string::npos) << row;
    EXPECT_NE(readme.find("## F\xc3\xbcr Eltern und Lehrkr\xc3\xa4"
                          "fte"),
              std::string::npos);
    EXPECT_NE(joined(readme).find("The drill under way and its grades are then gone"),
              std::string::npos);
}

TEST(Documents, TheDesktopEntryValidatesAndNamesItsIconTerminalLauncherAndGuide) {
    // The entry as installed: it names the installed launcher and guide.
    const fs::path scratch = fs::temp_directory_path() / ("zk-entry-" + std::to_string(getpid()));
    fs::remove_all(scratch);
    const Installed installed = installedTrainer(scratch);
    int code = -1;
    EXPECT_EQ(shellOutput("desktop-file-validate " + installed.entry.string(), &code), "");
    EXPECT_EQ(code, 0);
    const std::string text = readFile(installed.entry);
    for (const char* line :
         {"Icon=zifferkauz\n", "Terminal=true\n", "Categories=Education;Math;ConsoleOnly;\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(installed.launcher.filename(), "window");
    EXPECT_TRUE(fs::exists(installed.launcher)) << installed.launcher;
    const fs::path guide = installed.bin.parent_path() / "share/doc/zifferkauz/README.md";
    for (const char* key : {"Name", "GenericName", "Comment", "Keywords"}) {
        EXPECT_NE(text.find("\n" + std::string(key) + "="), std::string::npos) << key;
        EXPECT_NE(text.find("\n" + std::string(key) + "[de]="), std::string::npos) << key;
    }
    // Both comments name the guide where it is installed.
    EXPECT_EQ(count(text, guide.string() + "\n"), 2u) << text;
    // The keywords promise nothing the trainer cannot give: no drill of the times tables alone.
    for (const char* promise : {"times table", "Einmaleins"})
        EXPECT_EQ(text.find(promise), std::string::npos) << promise;
    fs::remove_all(scratch);
    // The bitmap is the 48-pixel size its folder names: width and height in the PNG header.
    const std::string png = readFile(kSource + "/data/zifferkauz.png");
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x30\0\0\0\x30", 8));
}

// The pages of zifferkauz-speakup, and the guide's part for a child who cannot see the screen in
// both pages of the trainer: lint clean, whole at every width, never a word broken (the names
// speakup says and the keys stand as they are typed), and the steps a family takes all there.
TEST(Documents, TheSpeakupPagesAndTheGuideForListeningRenderWhole) {
    // The German voice: the line /etc/default/espeakup holds empty, changed as it can be copied.
    const std::string kVoiceCommand =
        "sed -i 's/^default_voice=.*/default_voice=de/' /etc/default/espeakup";
    const std::vector<std::pair<std::string, std::vector<std::string>>> pages = {
        {kSource + "/doc/zifferkauz-speakup.8",
         {"zifferkauz-speakup an [profile]", "zifferkauz-speakup aus", "/run/zifferkauz-speakup",
          kVoiceCommand, "speakup+F2 pressed twice", "window silenced",
          "40 times \xe2\x80\x9cminus\xe2\x80\x9d", "/usr/share/zifferkauz/speakup-de.profile"}},
        {kSource + "/doc/zifferkauz-speakup.de.8",
         {"zifferkauz-speakup an [Profil]", "zifferkauz-speakup aus", "Speakup+F2 zweimal",
          kVoiceCommand, "window silenced", "40-mal \xe2\x80\x9eminus\xe2\x80\x9c",
          "/usr/share/zifferkauz/speakup-de.profile"}},
        {kEnglishPage,
         {"sudo apt install espeakup", kVoiceCommand, "su -", "sudo zifferkauz-speakup an",
          "sudo zifferkauz-speakup aus", "speakup+F2 twice", "window silenced", "brltty"}},
        {kGermanPage,
         {"sudo apt install espeakup", kVoiceCommand, "su -", "sudo zifferkauz-speakup an",
          "sudo zifferkauz-speakup aus", "Speakup+F2 zweimal", "window silenced", "brltty"}},
    };
    for (const auto& [path, texts] : pages) {
        SCOPED_TRACE(path);
        int code = -1;
        EXPECT_EQ(shellOutput("mandoc -Tlint " + path, &code), "");
        EXPECT_EQ(code, 0);
        EXPECT_EQ(shellOutput("groff -ww -z -man " + path, &code), "");
        EXPECT_EQ(code, 0);
        for (int width = kNarrowest; width <= kWidest; width += 8) {
            SCOPED_TRACE("width " + std::to_string(width));
            const std::string text = rendered(path, width);
            ASSERT_EQ(text.find("warning"), std::string::npos) << text;
            // Only the trainer's own pages hyphenate; the command's pages break at blanks alone
            // (told by the page's name: the source tree may be anywhere).
            if (fs::path(path).filename().string().find("speakup") != std::string::npos) {
                EXPECT_EQ(text.find("\xe2\x80\x90\n"), std::string::npos);
            }
            // Paths may break after a slash, as the pages allow them to.
            const std::string flat =
                std::regex_replace(joined(unbroken(text)), std::regex("/ "), "/");
            for (const auto& said : texts) EXPECT_NE(flat.find(said), std::string::npos) << said;
        }
    }
}

}  // namespace
}  // namespace zk::testing
