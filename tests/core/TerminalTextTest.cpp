// Outside text made safe for a terminal: printable UTF-8 as it is, every other byte written
// "\xNN", so that no escape sequence, control character or broken UTF-8 reaches a terminal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "toolbox/TerminalText.h"

namespace {

TEST(TerminalTextTest, PrintableTextStaysAndEverythingElseIsEscaped) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"MDA Piano (mda.lv2)", "MDA Piano (mda.lv2)"},
      {"K\xC3\xBC"
       "che \xE2\x82\xAC \xF0\x9F\x8E\xB9",
       "K\xC3\xBC"
       "che \xE2\x82\xAC \xF0\x9F\x8E\xB9"},       // UTF-8 kept
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},  // a title set
      {"red\x1b[31m", "red\\x1b[31m"},             // colours
      {"a\\x1b", "a\\\\x1b"},                      // a backslash is doubled
      {"line\nbreak\r\ttab\x7F", "line\\x0abreak\\x0d\\x09tab\\x7f"},
      {"\xC2\x9B"
       "31m",
       "\\xc2\\x9b31m"},                    // C1 CSI, in UTF-8
      {"\xC2\xA0", "\xC2\xA0"},             // the first printable after C1
      {"\xFF\xFE", "\\xff\\xfe"},           // no UTF-8
      {"\xC3", "\\xc3"},                    // cut short
      {"\xC0\x9B", "\\xc0\\x9b"},           // overlong ESC-like
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},  // a surrogate
      {"\xE2\x80\xAE"
       "evil",
       "\\xe2\\x80\\xaeevil"},              // right-to-left override
      {"\xE2\x80\xA8", "\\xe2\\x80\\xa8"},  // line separator
      {std::string("nul\0byte", 8), "nul\\x00byte"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TBTerminalText(c.in), c.out) << testing::PrintToString(c.in);
    char buffer[256];
    EXPECT_EQ(TBTerminalTextInto(c.in.data(), c.in.size(), buffer, sizeof buffer), c.out.size());
    EXPECT_EQ(std::string(buffer), c.out) << testing::PrintToString(c.in);
  }
}

TEST(TerminalTextTest, IntoAFullBufferItStopsAtAWholeCharacterAndStaysTerminated) {
  const std::string text =
      "ab\x1b"
      "\xE2\x82\xAC";
  const struct {
    size_t capacity;
    std::string out;
  } cases[] = {{1, ""}, {3, "ab"}, {6, "ab"}, {7, "ab\\x1b"}, {9, "ab\\x1b"}, {10, "ab\\x1b\xE2\x82\xAC"}};
  for (const auto& c : cases) {
    char buffer[16];
    std::memset(buffer, 'Z', sizeof buffer);
    EXPECT_EQ(TBTerminalTextInto(text.data(), text.size(), buffer, c.capacity), c.out.size()) << c.capacity;
    EXPECT_EQ(std::string(buffer), c.out) << c.capacity;
  }
  char untouched = 'Z';
  EXPECT_EQ(TBTerminalTextInto(text.data(), text.size(), &untouched, 0), 0u);
  EXPECT_EQ(untouched, 'Z');
}

}  // namespace
