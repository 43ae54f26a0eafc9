/*
 * Runs switches through ApplyOption and checks the messages shown and the settings left behind.
 * ApplyAll starts from default settings, applies a list of switches and collects what the display
 * writer receives. Describe then flattens most of the settings into one line of text, so that a
 * row can state its expected outcome as a string and a side effect on another printed setting
 * shows up as well. Retries and monitoring have tests of their own, which read the fields
 * directly.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/filters_testing.h"
#include "cli/run_settings.h"
#include "platform/text.h"

namespace tidemirror {
namespace {

// Everything a switch can set, in one line.
std::string Describe(const RunSettings& run) {
  const Settings& s = run.Mirror;
  const LogSettings& log = run.Log;
  // Name lists are printed by the Describe overloads for filters, where "-" stands for an empty
  // list and [a|b] for two names. Flags print as 0 or 1. SL appears just when it is set, so rows
  // that do not use /SL need not mention it. A field added here has to be added to kDefaults and
  // to the rows of the Effects test too.
  return "ID=" + Describe(s.Filters.IncludeDirs) + " IF=" + Describe(s.Filters.IncludeFiles) + " ED=" + Describe(s.Filters.ExcludeDirs) +
         " EF=" + Describe(s.Filters.ExcludeFiles) + " NA=" + std::to_string(s.ResetAttributes) +
         " ND=" + std::to_string(s.NoDelete) + " NW=" + std::to_string(s.NoOverwrite) +
         " TD=" + std::to_string(run.TimeDiffSeconds) + " display=" + std::to_string(log.LogToDisplay) +
         " log=" + platform::Utf16ToUtf8(log.LogFileName) + " append=" + std::to_string(log.LogFileAppend) +
         " DR=" + std::to_string(run.DryRun) + " HS=" + std::to_string(s.HiddenAndSystem) +
         " MT=" + std::to_string(s.Threads) + (s.SymbolicLinks ? " SL=1" : "");
}

// TD=2 is the initial value in RunSettings. MT=0 means that no thread count was given; /MT itself
// cannot produce it, as its range starts at 1.
const std::string kDefaults = "ID=- IF=- ED=- EF=- NA=0 ND=0 NW=0 TD=2 display=1 log= append=0 DR=0 HS=0 MT=0";

// What a run of switches left behind. The name does not clash with the enum in options.cc, since
// both are in unnamed namespaces of separate source files.
struct Applied {
  // Starts as true so that an empty list of switches counts as accepted.
  bool accepted = true;
  std::vector<std::u16string> shown;
  RunSettings settings;
};

// Applies the switches in order and stops at the first refused one.
Applied ApplyAll(const std::vector<std::u16string>& args) {
  Applied result;
  // The view is copied into an owned string, because ApplyOption builds its messages as
  // temporaries that are gone once the call returns. The writer refers to the local result, so it
  // must not outlive this function.
  const DisplayWriter display = [&](std::u16string_view line) { result.shown.emplace_back(line); };
  for (const std::u16string& arg : args) {
    result.accepted = ApplyOption(arg, result.settings, display);
    // Switches before the refused one keep their effect, and those after it are not tried.
    if (!result.accepted) break;
  }
  return result;
}

// One switch applied on its own, with the exact message it must produce.
struct RefusalCase {
  std::u16string arg;
  std::u16string message;  // empty: accepted
};

// Refusals come in two forms. "Invalid option" repeats the argument as typed and covers a bad form
// or a bad value; "Unknown option" shows the upper-cased name without its value, so /lx:abc gives
// /LX. The name runs up to the first colon with blanks kept, which is why "/ND :x" is unknown. For
// the letter check, U+0161 has the low byte 0x61, an ASCII a, and passes on to the name lookup,
// whereas U+00E9 has 0xE9 and fails at once.
TEST(ApplyOptionTest, FormAndName) {
  const RefusalCase cases[] = {
      {u"/nd", u""},
      {u"/Nd:yes", u""},  // the value of a flag is ignored
      {u"/ND:", u""},
      {u"/id", u""},
      {u"/-X", u"\r\nInvalid option: /-X"},
      {u"/", u"\r\nInvalid option: /"},
      {u"ND", u"\r\nInvalid option: ND"},
      {u"-ND", u"\r\nInvalid option: -ND"},
      {u"\\ND", u"\r\nInvalid option: \\ND"},
      {u"/:ND", u"\r\nInvalid option: /:ND"},
      {u"/1", u"\r\nInvalid option: /1"},
      {u"/ ND", u"\r\nInvalid option: / ND"},
      {u"/\u00e9d", u"\r\nInvalid option: /\u00e9d"},
      {u"/XY", u"\r\nUnknown option: /XY"},
      {u"/lx:abc", u"\r\nUnknown option: /LX"},
      {u"/N", u"\r\nUnknown option: /N"},
      {u"/ndx", u"\r\nUnknown option: /NDX"},
      {u"/ND :x", u"\r\nUnknown option: /ND "},
      {u"/td:", u""},
      // A thread count is a whole number from 1 to 64, or the switch is refused.
      {u"/mt:64", u""},
      {u"/MT:01", u""},
      {u"/MT", u"\r\nInvalid option: /MT"},
      {u"/MT:", u"\r\nInvalid option: /MT:"},
      {u"/MT:0", u"\r\nInvalid option: /MT:0"},
      {u"/MT:65", u"\r\nInvalid option: /MT:65"},
      {u"/MT:-3", u"\r\nInvalid option: /MT:-3"},
      {u"/MT:x", u"\r\nInvalid option: /MT:x"},
      {u"/MT: 4", u"\r\nInvalid option: /MT: 4"},
      {u"/MT:$4", u"\r\nInvalid option: /MT:$4"},
      // A watching run's interval of full passes is 1 to 10080 minutes.
      {u"/mon", u""},
      {u"/MON:10080", u""},
      {u"/MON:", u""},
      {u"/MON:0", u"\r\nInvalid option: /MON:0"},
      {u"/MON:10081", u"\r\nInvalid option: /MON:10081"},
      {u"/MON:1h", u"\r\nInvalid option: /MON:1h"},
      {u"/MO", u"\r\nUnknown option: /MO"},
      // Retries are 0 to 1000, seconds between them 0 to 3600: whole numbers.
      {u"/r:0", u""},
      {u"/R:1000", u""},
      {u"/W:3600", u""},
      {u"/R", u"\r\nInvalid option: /R"},
      {u"/R:1001", u"\r\nInvalid option: /R:1001"},
      {u"/R:-1", u"\r\nInvalid option: /R:-1"},
      {u"/W:", u"\r\nInvalid option: /W:"},
      {u"/W:3601", u"\r\nInvalid option: /W:3601"},
      {u"/W:1.5", u"\r\nInvalid option: /W:1.5"},
      {u"/RW:1", u"\r\nUnknown option: /RW"},
      // Only the low byte of the second character is checked, and only ASCII
      // letters are upper-cased.
      {u"/\u0161d", u"\r\nUnknown option: /\u0161D"},
  };
  for (const RefusalCase& c : cases) {
    const Applied applied = ApplyAll({c.arg});
    EXPECT_EQ(applied.accepted, c.message.empty()) << platform::Utf16ToUtf8(c.arg);
    // A refusal shows exactly one message and an accepted switch none, so a second or stray line
    // fails the row.
    const std::vector<std::u16string> expected_shown =
        c.message.empty() ? std::vector<std::u16string>{} : std::vector<std::u16string>{c.message};
    EXPECT_EQ(applied.shown, expected_shown) << platform::Utf16ToUtf8(c.arg);
    if (!applied.accepted) {
      EXPECT_EQ(Describe(applied.settings), kDefaults) << platform::Utf16ToUtf8(c.arg);
    }
  }
}

// No retries unless asked for, five seconds apart unless given; the last
// of each switch wins.
TEST(ApplyOptionTest, RetriesAndTheirWait) {
  // In the last row /R:0 takes back /R:2 and /w:0 takes back /W:30: zero is a valid value for both
  // switches, not a sign that none was given.
  const struct {
    std::vector<std::u16string> args;
    int32_t retries, wait;
  } cases[] = {
      {{}, 0, 5},
      {{u"/R:2"}, 2, 5},
      {{u"/W:1", u"/r:3"}, 3, 1},
      {{u"/R:2", u"/R:0", u"/W:30", u"/w:0"}, 0, 0},
  };
  for (const auto& c : cases) {
    const Applied applied = ApplyAll(c.args);
    EXPECT_TRUE(applied.accepted);
    // Read straight from the settings, as Describe does not print these two.
    EXPECT_EQ(applied.settings.Mirror.Retries, c.retries);
    EXPECT_EQ(applied.settings.Mirror.RetryWaitSeconds, c.wait);
  }
}

// Switches applied in order, and the Describe line they must lead to.
struct EffectCase {
  std::vector<std::u16string> args;
  std::string settings;
};

// Name lists grow across switches, while single values are replaced by the last one. /TD is
// lenient: 100000 is clamped to 65535, $FFFFFFFF reads as -1 and is clamped to 0, and abc leaves
// the earlier value, so /TD:7 followed by /TD:abc stays 7. /LO and /LA share one file name and one
// append flag, so the later of the two decides both. A lone * adds nothing to a list, but \* is
// kept.
TEST(ApplyOptionTest, Effects) {
  const EffectCase cases[] = {
      {{}, kDefaults},
      {{u"/ID:Projects"}, "ID=[Projects] IF=- ED=- EF=- NA=0 ND=0 NW=0 TD=2 display=1 log= append=0 DR=0 HS=0 MT=0"},
      {{u"/IF:*.doc;*.txt"}, "ID=- IF=[*.doc|*.txt] ED=- EF=- NA=0 ND=0 NW=0 TD=2 display=1 log= append=0 DR=0 HS=0 MT=0"},
      {{u"/ED:\\Temp;Cache"}, "ID=- IF=- ED=[\\Temp|Cache] EF=- NA=0 ND=0 NW=0 TD=2 display=1 log= append=0 DR=0 HS=0 MT=0"},
      {{u"/EF:*"}, kDefaults},
      {{u"/EF:\\*"}, "ID=- IF=- ED=- EF=[\\*] NA=0 ND=0 NW=0 TD=2 display=1 log= append=0 DR=0 HS=0 MT=0"},
      {{u"/ID:"}, kDefaults},
      {{u"/id:a", u"/ID:b"}, "ID=[a|b] IF=- ED=- EF=- NA=0 ND=0 NW=0 TD=2 display=1 log= append=0 DR=0 HS=0 MT=0"},
      {{u"/IF:a:b"}, "ID=- IF=[a:b] ED=- EF=- NA=0 ND=0 NW=0 TD=2 display=1 log= append=0 DR=0 HS=0 MT=0"},
      {{u"/na", u"/ND:no", u"/nW", u"/NA"}, "ID=- IF=- ED=- EF=- NA=1 ND=1 NW=1 TD=2 display=1 log= append=0 DR=0 HS=0 MT=0"},
      {{u"/TD:0"}, "ID=- IF=- ED=- EF=- NA=0 ND=0 NW=0 TD=0 display=1 log= append=0 DR=0 HS=0 MT=0"},
      {{u"/TD:65535"}, "ID=- IF=- ED=- EF=- NA=0 ND=0 NW=0 TD=65535 display=1 log= append=0 DR=0 HS=0 MT=0"},
      {{u"/TD:100000"}, "ID=- IF=- ED=- EF=- NA=0 ND=0 NW=0 TD=65535 display=1 log= append=0 DR=0 HS=0 MT=0"},
      {{u"/TD:-5"}, "ID=- IF=- ED=- EF=- NA=0 ND=0 NW=0 TD=0 display=1 log= append=0 DR=0 HS=0 MT=0"},
      {{u"/TD:$FFFFFFFF"}, "ID=- IF=- ED=- EF=- NA=0 ND=0 NW=0 TD=0 display=1 log= append=0 DR=0 HS=0 MT=0"},
      {{u"/TD:x10"}, "ID=- IF=- ED=- EF=- NA=0 ND=0 NW=0 TD=16 display=1 log= append=0 DR=0 HS=0 MT=0"},
      {{u"/TD:abc"}, kDefaults},
      {{u"/TD:"}, kDefaults},
      {{u"/TD"}, kDefaults},
      {{u"/TD:7", u"/TD:abc"}, "ID=- IF=- ED=- EF=- NA=0 ND=0 NW=0 TD=7 display=1 log= append=0 DR=0 HS=0 MT=0"},
      {{u"/TD:7", u"/TD:9"}, "ID=- IF=- ED=- EF=- NA=0 ND=0 NW=0 TD=9 display=1 log= append=0 DR=0 HS=0 MT=0"},
      {{u"/LQ"}, "ID=- IF=- ED=- EF=- NA=0 ND=0 NW=0 TD=2 display=0 log= append=0 DR=0 HS=0 MT=0"},
      {{u"/LO:C:\\logs\\run.log"}, "ID=- IF=- ED=- EF=- NA=0 ND=0 NW=0 TD=2 display=1 log=C:\\logs\\run.log append=0 DR=0 HS=0 MT=0"},
      {{u"/la: run.log "}, "ID=- IF=- ED=- EF=- NA=0 ND=0 NW=0 TD=2 display=1 log= run.log  append=1 DR=0 HS=0 MT=0"},
      {{u"/LA:a", u"/LO:b"}, "ID=- IF=- ED=- EF=- NA=0 ND=0 NW=0 TD=2 display=1 log=b append=0 DR=0 HS=0 MT=0"},
      {{u"/LO:a", u"/LA:b"}, "ID=- IF=- ED=- EF=- NA=0 ND=0 NW=0 TD=2 display=1 log=b append=1 DR=0 HS=0 MT=0"},
      {{u"/LA:a", u"/LO:"}, kDefaults},  // the last one wins: no log file
      {{u"/dr", u"/Hs:yes"}, "ID=- IF=- ED=- EF=- NA=0 ND=0 NW=0 TD=2 display=1 log= append=0 DR=1 HS=1 MT=0"},
      {{u"/sl"}, "ID=- IF=- ED=- EF=- NA=0 ND=0 NW=0 TD=2 display=1 log= append=0 DR=0 HS=0 MT=0 SL=1"},
      {{u"/MT:1"}, "ID=- IF=- ED=- EF=- NA=0 ND=0 NW=0 TD=2 display=1 log= append=0 DR=0 HS=0 MT=1"},
      {{u"/mt:4", u"/MT:64"}, "ID=- IF=- ED=- EF=- NA=0 ND=0 NW=0 TD=2 display=1 log= append=0 DR=0 HS=0 MT=64"},
  };
  for (const EffectCase& c : cases) {
    std::string args;
    // Joined just for the failure message, to tell which row went wrong.
    for (const std::u16string& arg : c.args) args += platform::Utf16ToUtf8(arg) + " ";
    EXPECT_EQ(Describe(ApplyAll(c.args).settings), c.settings) << args;
  }
}


// /MON watches; its value, where given, is the interval of full passes.
TEST(ApplyOptionTest, WatchingAndItsInterval) {
  EXPECT_FALSE(ApplyAll({}).settings.Monitor.Enabled);
  // Held by value, since the result of ApplyAll is a temporary that ends with this statement.
  const MonitorSettings plain = ApplyAll({u"/MON"}).settings.Monitor;
  EXPECT_TRUE(plain.Enabled);
  // /MON without a value leaves the interval alone, so this checks the default of MonitorSettings:
  // 1440 minutes, the figure the help screen gives.
  EXPECT_EQ(plain.FullPassMinutes, 24 * 60);
  const MonitorSettings hourly = ApplyAll({u"/mon:60"}).settings.Monitor;
  EXPECT_TRUE(hourly.Enabled);
  EXPECT_EQ(hourly.FullPassMinutes, 60);
}

}  // namespace
}  // namespace tidemirror
