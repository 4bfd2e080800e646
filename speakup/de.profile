# SPDX-License-Identifier: GPL-3.0-or-later
# The German profile for speakup, the Linux console's screen reader, with which Zifferkauz is
# usable by ear: the four operators as German words (+ plus, - minus, : geteilt durch, X mal),
# the typed keys echoed in German, the rule's "_" silent. zifferkauz-speakup(8) applies it and
# takes it back.
#
# Each line names a file under /sys/accessibility/speakup and what is written to it, in this
# order. Written in UTF-8; the command hands the texts to speakup in Latin-1, the only encoding
# its character names are spoken in.

# The level speakup speaks the console's output at (1, "some"), and the one it reads the screen
# at when asked. Setting the level also sets the synthesizer's own punctuation level, so that is
# set back to 0 right after: espeak-ng then says none of the signs speakup passes on ("." "?"
# "!"), which only shape the sentence.
punc_level 1
reading_punc 1
soft/punct 0

# X is a capital letter to speakup, spoken as one; made a sign, it can be said as "mal".
i18n/chartab 88 PUNC

# The signs said by name at level 1. The rule's "-" is one of them: the rule is heard as
# "minus" 40 times, unless speakup's window silences its row (see the manual page).
punc_some +-:X

# What each sign and key is called. Only those that speakup names in English are listed; the
# letters b to y are called by themselves already.
i18n/characters 32 Leerzeichen
i18n/characters 33 Ausrufezeichen
i18n/characters 34 Anführungszeichen
i18n/characters 35 Raute
i18n/characters 36 Dollar
i18n/characters 37 Prozent
i18n/characters 38 und
i18n/characters 39 Apostroph
i18n/characters 40 Klammer auf
i18n/characters 41 Klammer zu
i18n/characters 42 Stern
i18n/characters 43 plus
i18n/characters 44 Komma
i18n/characters 45 minus
i18n/characters 46 Punkt
i18n/characters 47 Schrägstrich
i18n/characters 48 null
i18n/characters 49 eins
i18n/characters 50 zwei
i18n/characters 51 drei
i18n/characters 52 vier
i18n/characters 53 fünf
i18n/characters 54 sechs
i18n/characters 55 sieben
i18n/characters 56 acht
i18n/characters 57 neun
i18n/characters 58 geteilt durch
i18n/characters 59 Semikolon
i18n/characters 60 kleiner als
i18n/characters 61 gleich
i18n/characters 62 größer als
i18n/characters 63 Fragezeichen
i18n/characters 64 at
i18n/characters 65 A
i18n/characters 88 mal
i18n/characters 90 Z
i18n/characters 91 eckige Klammer auf
i18n/characters 92 umgekehrter Schrägstrich
i18n/characters 93 eckige Klammer zu
i18n/characters 94 Zirkumflex
i18n/characters 95 Unterstrich
i18n/characters 96 Gravis
i18n/characters 122 z
i18n/characters 123 geschweifte Klammer auf
i18n/characters 124 senkrechter Strich
i18n/characters 125 geschweifte Klammer zu
i18n/characters 126 Tilde
i18n/characters 196 Ä
i18n/characters 214 Ö
i18n/characters 220 Ü
i18n/characters 223 scharfes s
i18n/characters 228 ä
i18n/characters 246 ö
i18n/characters 252 ü
