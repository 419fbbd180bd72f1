// The options of -link sim that shape the emulated keyboard's wire and its
// answer to a transfer's guard: what is taken, what is refused.

#include "link/link.h"
#include "link/link_testing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Byte times are taken up to 10000 and refused from 10001, empty or with a unit. A lateguard fault
// needs a number, then may carry one word such as twice or none, then take; take:twice is refused
// because the order counts.
TEST(SimOptions, the_byte_time_and_the_forms_of_the_guards_answer) {
  struct Case {
    const char* spec;
    bool taken;
  };
  const Case cases[] = {
      {"sim:byte=0", true},
      {"sim:byte=1000", true},
      {"sim:byte=10000", true},
      {"sim:byte=10001", false},
      {"sim:byte=", false},
      {"sim:byte=1ms", false},
      {"sim:fault=lateguard:0", true},
      {"sim:fault=lateguard:1700", true},
      {"sim:fault=lateguard:1700:twice", true},
      {"sim:fault=lateguard:1700:twice:take", true},
      {"sim:fault=lateguard:2500:again", true},
      {"sim:fault=lateguard:0:none:take", true},
      {"sim:fault=lateguard:1600:take", true},
      {"sim:fault=lateguard:1600:once", true},
      {"sim:fault=lateguard", false},
      {"sim:fault=lateguard:", false},
      {"sim:fault=lateguard:1600:thrice", false},
      {"sim:fault=lateguard:1600:take:twice", false},
      {"sim:fault=lateguard:1600:twice:take:take", false},
      {"sim:fault=lateguard:60001", false},
  };
  for (const Case& c : cases) {
    // Each row starts from a restarted link, so that a spec taken by the row before has no say in
    // this one.
    link_test_restart();
    std::string why;
    EXPECT_EQ(link_select(c.spec, &why), c.taken) << c.spec << ": " << why;
    if (!c.taken) {
      // A refusal must also say whose option it was; the text is checked only when the spec is
      // refused.
      EXPECT_NE(why.find("of -link sim"), std::string::npos) << c.spec << ": " << why;
    }
  }
}

}  // namespace
