// The programs as `cmake --install` puts them: a tree staged under DESTDIR
// for one prefix runs from wherever it stands, and the editor finds its help
// text in the tree's own data folder.

#include "editor_fixture.h"

namespace {

using InstalledTree = EditorScreen;

TEST_F(InstalledTree, a_staged_tree_runs_where_it_stands_and_shows_its_own_help) {
  const std::string stage = path("stage");
  const ProcessResult install = run_process(
      "/usr/bin/env", {"DESTDIR=" + stage, CMAKE_COMMAND_PATH, "--install", BUILD_DIR, "--prefix", "/opt/velda"});
  ASSERT_EQ(install.status, 0) << install.output << install.errors;
  const std::string tree = stage + "/opt/velda";
  for (const char* f : {"bin/CVELDACF", "bin/CVELDAUT", "share/velda/help.txt", "share/man/man1/CVELDACF.1",
                        "share/man/man1/CVELDAUT.1", "share/bash-completion/completions/CVELDAUT"})
    EXPECT_TRUE(std::filesystem::exists(tree + "/" + f)) << f;

  const ProcessResult query = run_process(tree + "/bin/CVELDAUT", {"-link", "sim:clock=virtual", "query"}, dir);
  EXPECT_EQ(query.status, 0) << query.output;

  // The tree's help text is told from any other one the editor might find.
  const std::string help = tree + "/share/velda/help.txt";
  write_file(help, "Help of the staged tree\n" + read_file(help));
  start("", tree + "/bin/CVELDACF");
  press({"h"});
  EXPECT_TRUE(shows("Help of the staged tree"));
}

}  // namespace
