/*
 * Checks shownName against a table of names and the text each must be shown as. Control bytes, C1
 * controls raw or in UTF-8, and malformed UTF-8 come out as \xNN, while well-formed text passes
 * unchanged. Neighbouring rows fix the limits: U+009F is escaped and U+00A0 stays, U+10FFFF stays
 * and the value after it is escaped.
 */
#include "platform/shown_name.h"

#include <gtest/gtest.h>

#include <string>

namespace pixtone {
namespace {

struct Case {
    const char* what;
    // A string with its own length, so that the last row can hold a zero byte; a plain literal
    // would stop there.
    std::string name;
    std::string shown;
};

TEST(ShownName, ControlsAndMalformedBytesAreEscapedTheRestStays) {
    const Case cases[] = {
        {"plain", "photo.gif", "photo.gif"},
        {"tab", "a\tb.gif", "a\\x09b.gif"},
        {"line feed", "a\nb", "a\\x0ab"},
        {"escape", "\x1b]0;x\x07", "\\x1b]0;x\\x07"},
        {"delete", "a\x7f", "a\\x7f"},
        {"raw C1 byte",
         "c\x9b"
         "2J",
         "c\\x9b2J"},
        {"C1 in UTF-8",
         "c\xc2\x9d"
         "0;P\xc2\x9c",
         "c\\xc2\\x9d0;P\\xc2\\x9c"},
        {"first and last C1", "\xc2\x80\xc2\x9f", "\\xc2\\x80\\xc2\\x9f"},
        {"no-break space stays", "\xc2\xa0", "\xc2\xa0"},
        {"accented letter", "caf\xc3\xa9.gif", "caf\xc3\xa9.gif"},
        {"three bytes", "\xe2\x82\xac", "\xe2\x82\xac"},
        {"four bytes", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"last code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {"beyond the last code point", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"overlong three bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"lone continuation", "a\x80z", "a\\x80z"},
        {"cut sequence then ASCII", "\xe2\x82z", "\\xe2\\x82z"},
        {"cut sequence at the end", "z\xf0\x9f\x98", "z\\xf0\\x9f\\x98"},
        {"lead then C1 byte", "\xc2\xc2\x85", "\\xc2\\xc2\\x85"},
        {"nul", std::string("a\0b", 3), "a\\x00b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shownName(c.name), c.shown) << c.what;
    }
}

}  // namespace
}  // namespace pixtone
