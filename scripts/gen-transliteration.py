#!/usr/bin/env python3
"""Writes rds/transliteration_table.cc: how a character a station's set cannot hold is spelt
in plainer letters, nearest first.

Sources:
- Latin letters with marks: the Unicode Character Database's canonical decompositions (this
  Python's unicodedata), each letter spelt with fewer and fewer of its marks, down to its base
  letter; ligatures and full-width forms by their compatibility decompositions; letters with no
  decomposition (Ł, Ø, ß, Æ...) as the common ASCII transliteration spells them.
- Cyrillic: ICAO Doc 9303 (machine-readable travel documents), Part 3, the transliteration
  table for Cyrillic (Russian, Ukrainian, Belarusian, Bulgarian, Serbian, Macedonian letters).
- Greek: ELOT 743 / ISO 843 transcription, letter by letter, and the pair "ου" as "ou".

Run it again when the tables here change: python3 scripts/gen-transliteration.py
"""
import pathlib
import unicodedata

# Letters without a decomposition, as ASCII spells them.
LATIN_SPECIAL = {
    "Æ": "AE", "æ": "ae", "Ð": "D", "ð": "d", "Ø": "O", "ø": "o", "Þ": "Th", "þ": "th",
    "ß": "ss", "ẞ": "SS", "Đ": "D", "đ": "d", "Ħ": "H", "ħ": "h", "ı": "i", "Ĳ": "IJ",
    "ĳ": "ij", "ĸ": "q", "Ŀ": "L", "ŀ": "l", "Ł": "L", "ł": "l", "ŉ": "'n", "Ŋ": "N",
    "ŋ": "n", "Œ": "OE", "œ": "oe", "Ŧ": "T", "ŧ": "t", "ſ": "s", "ƀ": "b", "Ɓ": "B",
    "Ƈ": "C", "ƈ": "c", "Ɖ": "D", "Ɗ": "D", "ƒ": "f", "Ƒ": "F", "Ɠ": "G", "Ɨ": "I",
    "Ƙ": "K", "ƙ": "k", "ƚ": "l", "Ɲ": "N", "ƞ": "n", "Ɵ": "O", "Ƥ": "P", "ƥ": "p",
    "ƫ": "t", "Ƭ": "T", "ƭ": "t", "Ʈ": "T", "Ʋ": "V", "Ƴ": "Y", "ƴ": "y", "Ƶ": "Z",
    "ƶ": "z", "Ǥ": "G", "ǥ": "g", "ȡ": "d", "Ȥ": "Z", "ȥ": "z", "ȴ": "l", "ȵ": "n",
    "ȶ": "t", "ȷ": "j", "Ⱥ": "A", "Ȼ": "C", "ȼ": "c", "Ƚ": "L", "Ⱦ": "T", "ȿ": "s",
    "ɀ": "z", "Ƀ": "B", "Ʉ": "U", "Ɇ": "E", "ɇ": "e", "Ɉ": "J", "ɉ": "j", "Ɍ": "R",
    "ɍ": "r", "Ɏ": "Y", "ɏ": "y", "ɓ": "b", "ɗ": "d", "ɖ": "d", "ɨ": "i", "ɲ": "n",
    "ʉ": "u", "ƙ": "k",
}

# ICAO Doc 9303 Part 3: Cyrillic capitals; the small letters follow them.
CYRILLIC = {
    "А": "A", "Б": "B", "В": "V", "Г": "G", "Д": "D", "Е": "E", "Ё": "E", "Ж": "Zh",
    "З": "Z", "И": "I", "Й": "I", "К": "K", "Л": "L", "М": "M", "Н": "N", "О": "O",
    "П": "P", "Р": "R", "С": "S", "Т": "T", "У": "U", "Ф": "F", "Х": "Kh", "Ц": "Ts",
    "Ч": "Ch", "Ш": "Sh", "Щ": "Shch", "Ъ": "Ie", "Ы": "Y", "Ь": "", "Э": "E", "Ю": "Iu",
    "Я": "Ia", "Ѐ": "E", "Ђ": "D", "Ѓ": "G", "Є": "Ie", "Ѕ": "Dz", "І": "I", "Ї": "I",
    "Ј": "J", "Љ": "Lj", "Њ": "Nj", "Ћ": "C", "Ќ": "K", "Ѝ": "I", "Ў": "U", "Џ": "Dz",
    "Ґ": "G",
}

# ELOT 743 / ISO 843, letter by letter: Greek capitals; the small letters follow them.
GREEK = {
    "Α": "A", "Β": "V", "Γ": "G", "Δ": "D", "Ε": "E", "Ζ": "Z", "Η": "I", "Θ": "Th",
    "Ι": "I", "Κ": "K", "Λ": "L", "Μ": "M", "Ν": "N", "Ξ": "X", "Ο": "O", "Π": "P",
    "Ρ": "R", "Σ": "S", "Τ": "T", "Υ": "Y", "Φ": "F", "Χ": "Ch", "Ψ": "Ps", "Ω": "O",
}
GREEK_SMALL_EXTRA = {"ς": "s"}

# Pairs spelt together: their first letter and what the pair gives.
PAIRS = [("ΟΥ", "OU"), ("Ου", "Ou"), ("ου", "ou"), ("ΟΎ", "OU"), ("Ού", "Ou"), ("ού", "ou")]


def lower_spelling(spelling):
    return spelling.lower()


def table():
    spellings = {}

    def add(character, *options):
        code = ord(character)
        existing = spellings.setdefault(code, [])
        for option in options:
            if option not in existing:
                existing.append(option)

    for capital, spelling in CYRILLIC.items():
        add(capital, spelling)
        add(capital.lower(), lower_spelling(spelling))
    for capital, spelling in GREEK.items():
        add(capital, spelling)
        add(capital.lower(), lower_spelling(spelling))
    for small, spelling in GREEK_SMALL_EXTRA.items():
        add(small, spelling)
    for letter, spelling in LATIN_SPECIAL.items():
        add(letter, spelling)

    def plain(character, depth=0):
        """The spellings of one character, nearest first."""
        code = ord(character)
        if depth > 4:
            return []
        if code in spellings and code not in decomposed:
            return list(spellings[code])
        decomposition = unicodedata.normalize("NFD", character)
        if decomposition == character:
            return []
        base, marks = decomposition[0], decomposition[1:]
        options = []
        for keep in range(len(marks) - 1, -1, -1):
            nearer = unicodedata.normalize("NFC", base + marks[:keep])
            if len(nearer) == 1:
                options.append(nearer)
        for option in list(options):
            for further in plain(option, depth + 1):
                if further not in options:
                    options.append(further)
        return options

    decomposed = set()
    ranges = [(0x00C0, 0x024F), (0x1E00, 0x1EFF), (0x0370, 0x03FF), (0x1F00, 0x1FFF),
              (0x0400, 0x045F)]
    for first, last in ranges:
        for code in range(first, last + 1):
            character = chr(code)
            if unicodedata.category(character)[0] != "L":
                continue
            if unicodedata.normalize("NFD", character) == character:
                continue
            decomposed.add(code)
            options = plain(character)
            if options:
                add(character, *options)
    # Ligatures and full-width forms: their letters.
    for code in list(range(0xFB00, 0xFB07)) + list(range(0xFF01, 0xFF5F)):
        spelt = unicodedata.normalize("NFKD", chr(code))
        if spelt.isascii():
            add(chr(code), spelt)
    # Combining marks after a letter: the letter stays, the mark goes.
    for code in range(0x0300, 0x0370):
        add(chr(code), "")
    return spellings


def cpp_string(text):
    out = ""
    for character in text:
        if character in "\\\"":
            out += "\\" + character
        elif 0x20 <= ord(character) < 0x7F:
            out += character
        else:
            out += "".join("\\x%02X" % b for b in character.encode("utf-8"))
            out += '" "'
    return '"' + out + '"'


def main():
    spellings = table()
    root = pathlib.Path(__file__).resolve().parent.parent
    lines = [
        "// Written by scripts/gen-transliteration.py from the Unicode Character Database "
        f"{unicodedata.unidata_version},",
        "// ICAO Doc 9303 (Cyrillic) and ELOT 743 (Greek). Do not edit: run the script again.",
        "// clang-format off",
        '#include "rds/transliteration_table.h"',
        "",
        "namespace k58::transliteration {",
        "",
        "namespace {",
        "",
        "constexpr Entry kEntries[] = {",
    ]
    for code in sorted(spellings):
        joined = "\t".join(spellings[code])
        lines.append(f"    {{0x{code:04X}, {cpp_string(joined)}}},  // {chr(code) if code >= 0x370 or code < 0x300 else 'mark'}")
    lines.append("};")
    lines.append("")
    lines.append("constexpr Pair kPairs[] = {")
    for pair, spelling in PAIRS:
        lines.append(f"    {{0x{ord(pair[0]):04X}, 0x{ord(pair[1]):04X}, {cpp_string(spelling)}}},  // {pair}")
    lines.append("};")
    lines.append("")
    lines.append("}  // namespace")
    lines.append("")
    lines.append("std::span<const Entry> Entries() { return kEntries; }")
    lines.append("std::span<const Pair> Pairs() { return kPairs; }")
    lines.append("")
    lines.append("}  // namespace k58::transliteration")
    lines.append("// clang-format on")
    (root / "rds" / "transliteration_table.cc").write_text("\n".join(lines) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
