// The editor's Load takes a text profile as well as a configuration file, and
// its saves keep the kind of file they replace, in a terminal.

#include "editor_fixture.h"

namespace {

using TextProfileLoad = EditorScreen;

const std::string TEXT =
    "ORV Compact VELDA Keyboard profile, text form 1\n"
    "# counter 12\n"
    "PF1+PF17: Shift B ^B ^Shift\n"
    "PF2: Enter ^Enter\n"
    "Key to Key Delay: 20\n";

TEST_F(TextProfileLoad, a_text_profile_loads_as_the_same_image_the_utility_imports) {
  start();
  write_file(path("shop.txt"), TEXT);
  run("l");
  ASSERT_TRUE(shows("Please input the filename"));
  answer("shop.txt");
  ASSERT_TRUE(shows("Load file completed"));
  press({"Enter"});
  EXPECT_TRUE(becomes([&] { return pf_text(1); }, " Shift B ^B ^Shift"));
  EXPECT_TRUE(becomes([&] { return pf_text(17); }, " Shift B ^B ^Shift"));
  EXPECT_TRUE(becomes([&] { return pf_text(2); }, " Enter ^Enter"));
  EXPECT_EQ(trim_right(row(20).substr(1, 40)), "(39)Key to Key Delay:20");
  EXPECT_EQ(trim_right(row(17).substr(1, 40)), "(33)MSR T1 Head:") << "fields the text leaves out are empty";
  EXPECT_NE(file_text().find("shop.txt"), std::string::npos);

  // The utility's import of the same text serves as the reference. Comparing whole files also
  // covers the bytes of the image that no field on the screen shows.
  const ProcessResult imported = run_process(CVELDAUT_PATH, {"import", "shop.txt", "imported.cfg"}, dir);
  ASSERT_EQ(imported.status, 0) << imported.output;
  EXPECT_EQ(save("saved.cfg"), read_file(path("imported.cfg")));
}

TEST_F(TextProfileLoad, a_bad_line_is_shown_with_its_place_and_the_image_stays) {
  start();
  // The change makes the profile count as modified, so the load asks first, and it leaves a value
  // in PF8 whose survival can be checked after the load fails.
  program(8, {"m"});
  write_file(path("bad.txt"), TEXT + "\nPF3: Shft\n");
  run("l");
  ASSERT_TRUE(shows("Current profile modified"));
  press({"y"});
  answer("bad.txt");
  EXPECT_TRUE(shows("Illegal text profile, line 7, column 6: expected a key name, found"));
  EXPECT_TRUE(on_screen("\"Shft\""));
  press({"Enter"});
  EXPECT_TRUE(becomes([&] { return pf_text(8); }, " M ^M"));
  EXPECT_TRUE(becomes([&] { return pf_text(1); }, ""));
  EXPECT_TRUE(on_screen("Edit File: New File")) << "no file name was recorded";
}

TEST_F(TextProfileLoad, a_save_keeps_the_kind_of_file_it_replaces) {
  start();
  write_file(path("shop.txt"), TEXT);
  write_file(path("counter12"), TEXT);
  // Its contents differ from the image saved below, so a save that left this file untouched would
  // fail the comparison.
  write_file(path("old.cfg"), profile_image({{4, {0x1E, 0x9E}}}));
  run("l");
  ASSERT_TRUE(shows("Please input the filename"));
  answer("shop.txt");
  ASSERT_TRUE(shows("Load file completed"));
  press({"Enter"});
  // A change made after the load sets the image apart from TEXT, so the text files already on disk
  // cannot pass unless they are really rewritten.
  program(3, {"c"});
  // This binary save is the reference for each case below; the image does not change again until
  // the loop is over.
  const std::string image = save("image.cfg");
  ASSERT_EQ(image.size(), 1280u);

  struct Case {
    const char* name;
    bool text;
  };
  const Case cases[] = {
      {"shop.txt", true},                       // the text profile loaded
      {"counter12", true},                      // another text profile, whatever its name
      {"new.txt", true},                        // a new file named as text
      {"NEW2.TXT", true},  {"old.cfg", false},  // a configuration file stays one
      {"new.cfg", false},
  };
  for (const Case& c : cases) {
    const std::string saved = save(c.name);
    if (!c.text) {
      EXPECT_EQ(saved, image) << c.name;
      continue;
    }
    EXPECT_EQ(saved.rfind("ORV Compact VELDA Keyboard profile, text form 1\n", 0), 0u) << c.name << ":\n" << saved;
    EXPECT_EQ(saved.find("# counter 12"), std::string::npos) << c.name << ": written afresh, without comments";
    // Text cannot be compared with the binary image directly, so the utility turns it back into a
    // configuration file first. back.cfg is written anew for each text case.
    const ProcessResult imported = run_process(CVELDAUT_PATH, {"import", c.name, "back.cfg"}, dir);
    ASSERT_EQ(imported.status, 0) << c.name << "\n" << imported.output;
    EXPECT_EQ(read_file(path("back.cfg")), image) << c.name << ": the same profile";
  }

  // The exit dialog's save keeps the kind too.
  program(5, {"e"});
  // PF5 was changed after the last save, so leaving the editor brings up the save question before
  // the quit question.
  press({"x"});
  ASSERT_TRUE(shows("Save changes to configuration file ?"));
  press({"y"});
  ASSERT_TRUE(shows("Please input the filename"));
  answer("shop.txt");
  ASSERT_TRUE(shows("Save profile Completed"));
  press({"Enter"});
  ASSERT_TRUE(shows(" Do you want to quit ?"));
  press({"y"});
  EXPECT_EQ(exit_status(), 0);
  EXPECT_EQ(read_file(path("shop.txt")).rfind("ORV Compact VELDA Keyboard profile, text form 1\n", 0), 0u);
  // The loop already left shop.txt as text, so the header alone would not prove that the dialog
  // wrote it; the PF5 line does.
  EXPECT_NE(read_file(path("shop.txt")).find("PF5: E ^E"), std::string::npos) << read_file(path("shop.txt"));
}

}  // namespace
