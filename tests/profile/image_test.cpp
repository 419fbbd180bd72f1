// LRC rule and configuration files: every outcome of a save and a load, and
// that no failure destroys the file that was there.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "profile/edit.h"
#include "profile/image.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;
using Image = std::array<unsigned char, PROFILE_SIZE>;

// An image with every byte set and a correct LRC.
Image goodImage(unsigned char seed) {
  // The step of 7 is odd, so the pattern runs through all 256 byte values before it repeats. Two
  // different seeds therefore differ in every byte after byte 0, and a mix of an old and a new
  // image can't pass for either of them.
  Image image;
  for (int i = 0; i < PROFILE_SIZE; ++i) image[i] = static_cast<unsigned char>(seed + i * 7);
  // Byte 0 still holds pattern data while the LRC is computed. That does no harm, because byte 0
  // doesn't count towards the LRC.
  image[0] = profileLRC(image.data());
  return image;
}

Bytes bytesOf(const Image& image) { return Bytes(image.begin(), image.end()); }

// Creates or truncates the file under its own name, without the code under test. The fatal
// assertion needs a void function and returns only from here, so the calling test runs on after a
// failure.
void writeRaw(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// A file that is missing or can't be opened gives an empty vector, not an error. A comparison with
// a full image then fails as it should.
Bytes readRaw(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes a kernel setting under /proc/sys; false when it cannot be written.
bool writeSetting(const fs::path& path, const std::string& value) {
  // The kernel judges a setting when it is written, and the stream holds the text back until then.
  // Without the flush, good() would report on the buffer and not on the kernel's answer. A failed
  // open also ends in false.
  std::ofstream out(path);
  out << value;
  out.flush();
  return out.good();
}

// The unprivileged user every Debian system has.
constexpr uid_t NOBODY = 65534;

// Gives `path` to the user saveFrom saves as.
void ownBySaver(const fs::path& path) {
  // Without root the files already belong to the user who saves, so nothing is done. lchown
  // changes a link itself and not what it points to.
  if (::geteuid() == 0) {
    ASSERT_EQ(::lchown(path.c_str(), NOBODY, NOBODY), 0) << path;
  }
}

// What a save in a child reports back.
struct SaveOutcome {
  int status = -1;  // a ProfileFileStatus; -1 when the child could not save
  OutputReport report;
};

// Saves `image` as `name` from inside `folder` in a forked child. A test run
// by root saves as the unprivileged user nobody, so that the permissions of
// the folder and the file hold for the save; `fsize` limits what it may
// write; `prepare` runs in the child first (false: the save cannot be tried).
SaveOutcome saveFrom(
    const fs::path& folder, const char* name, Image image, rlim_t fsize = RLIM_INFINITY,
    const std::function<bool()>& prepare = [] { return true; }) {
  // Shares the exit code with the ProfileFileStatus values, so it must stay different from all of
  // them and below 256.
  constexpr int SETUP_FAILED = 200;
  SaveOutcome outcome;
  int back[2];
  // The outcome still has status -1 here, which callers read as "the save was not tried".
  if (::pipe(back) != 0) return outcome;
  const pid_t child = ::fork();
  // The child leaves through _exit on each path. A plain exit would run the test program's exit
  // handlers and flush its copied output buffers a second time.
  if (child == 0) {
    ::close(back[0]);
    // The order matters. mkdtemp makes the test folder with mode 0700, so nobody couldn't walk an
    // absolute path through it; the child enters the folder first and saves under a relative name.
    // prepare also runs before root is given up, since a mount needs those rights.
    if (::chdir(folder.c_str()) != 0 || !prepare()) ::_exit(SETUP_FAILED);
    // Groups go first and the user last: after setuid the process may no longer change its groups.
    // Keeping root's extra groups could grant access that the permission cases expect to be
    // refused.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0))
      ::_exit(SETUP_FAILED);
    if (fsize != RLIM_INFINITY) {
      struct rlimit rl {};
      ::getrlimit(RLIMIT_FSIZE, &rl);
      // Lowers just the soft limit and leaves the hard one as it was. The limit concerns file
      // sizes, so the report can still go through the pipe.
      rl.rlim_cur = fsize;
      ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
      if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(SETUP_FAILED);
    }
    OutputReport report;
    const int status = writeProfileFile(name, image.data(), &report);
    // The report travels as raw bytes, including the pointer in step. The parent can use that
    // pointer because a forked child has the same addresses, but only if it points to a string
    // that exists in both, such as a literal.
    if (::write(back[1], &report, sizeof report) != ssize_t(sizeof report)) ::_exit(SETUP_FAILED);
    ::_exit(status);
  }
  ::close(back[1]);
  // The parent has closed its own write end, so a child that exits without reporting makes this
  // read return 0 instead of blocking. The branch below then still reaps it.
  if (child > 0 && ::read(back[0], &outcome.report, sizeof outcome.report) == ssize_t(sizeof outcome.report)) {
    int status = 0;
    // A child that was killed by a signal or failed its setup leaves status at -1, even if a
    // report arrived.
    if (::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) != SETUP_FAILED)
      outcome.status = WEXITSTATUS(status);
  } else if (child > 0) {
    ::waitpid(child, nullptr, 0);
  }
  ::close(back[0]);
  return outcome;
}

// Gives each test an empty folder of its own. Tests that loop over a table call TearDown and SetUp
// again for each case, which changes dir, so paths must be built after that and not kept from one
// case to the next. The framework's own TearDown removes the folder of the last case.
class ProfileFile : public ::testing::Test {
 protected:
  fs::path dir;

  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters in this string, so it can't be const,
    // and dir may be taken from it only after the call.
    std::string templ = (fs::temp_directory_path() / "profile-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir = templ;
  }
  void TearDown() override {
    // The names "ro" and "f" exist in some tests only, so errors are dropped. Where they do exist,
    // they may lack write permission, and a user other than root couldn't delete their contents
    // until the owner bits are back. A new test that locks a folder should use one of these names
    // or be added here.
    std::error_code ignored;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::permissions(dir / "ro", fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::permissions(dir / "f", fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir, ignored);
  }

  // Every name under the test folder, so a leftover temporary file shows.
  // Links are listed, never followed.
  std::set<std::string> names() const {
    std::set<std::string> all;
    std::vector<fs::path> folders = {dir};
    while (!folders.empty()) {
      // A copy, because pop_back destroys the element that back() refers to.
      fs::path folder = folders.back();
      folders.pop_back();
      for (const auto& e : fs::directory_iterator(folder)) {
        all.insert(e.path().lexically_relative(dir).string());
        // symlink_status looks at the entry itself. With status, a link to a folder would be
        // walked too, and one pointing back up would keep the loop going.
        if (fs::symlink_status(e.path()).type() == fs::file_type::directory) folders.push_back(e.path());
      }
    }
    return all;
  }
};

// Pins the XOR behaviour of the LRC. A code and the same code with the break bit differ in that
// bit alone, so each pair leaves 0x80: 0x01 ^ 0x81 = 0x80. A second pair, 0x02 and 0x82, leaves
// 0x80 again and brings the total back to 0. The zero bytes around the pairs add nothing.
TEST(ProfileLRC, complete_pairs_give_0x80_when_odd_and_0_when_even) {
  const struct {
    int pairs;
    unsigned char lrc;
  } cases[] = {{0, 0}, {1, 0x80}, {2, 0}, {3, 0x80}, {16, 0}, {31, 0x80}};
  for (const auto& c : cases) {
    Image image{};
    for (int i = 0; i < c.pairs; ++i) {
      unsigned char code = static_cast<unsigned char>(1 + i % 100);
      image[16 + 2 * i] = code;
      image[16 + 2 * i + 1] = code | PROFILE_BREAK_BIT;
    }
    EXPECT_EQ(profileLRC(image.data()), c.lrc) << c.pairs << " pairs";
  }
  // The remaining bytes are zero, so the computed LRC is 0 while 0x55 is stored. The value must be
  // ignored by the computation and still be found wrong by the check.
  Image image{};
  image[0] = 0x55;  // byte 0 is not part of its own sum
  EXPECT_EQ(profileLRC(image.data()), 0);
  EXPECT_FALSE(profileLRCValid(image.data()));
}

TEST_F(ProfileFile, saving_the_startup_profile_writes_it_byte_for_byte) {
  setStartupProfile();
  profile[0] = 0x77;  // whatever byte 0 held, the save stores the LRC there
  const fs::path path = dir / "startup.cfg";
  ASSERT_EQ(writeProfileFile(path.c_str(), profile), PROFILE_OK);
  // The save writes the LRC into the caller's buffer as well as into the file, so the global
  // profile changes here from 0x77 to 0.
  EXPECT_EQ(profile[0], 0);
  Bytes file = readRaw(path);
  // A literal and not PROFILE_SIZE, so that a change of the constant, and with it of the file
  // format, fails here.
  ASSERT_EQ(file.size(), 1280u);
  EXPECT_EQ(file, Bytes(profile, profile + PROFILE_SIZE));
  // The comparison above would still hold if setStartupProfile built something else. These literal
  // bytes at fixed offsets tie down the contents themselves.
  EXPECT_EQ(Bytes(file.begin() + 1040, file.begin() + 1044), (Bytes{0x39, 0x06, 0x86, 0xB9}));
  EXPECT_EQ(Bytes(file.begin() + 1072, file.begin() + 1078), (Bytes{0x39, 0x37, 0xB7, 0xB9, 0x2B, 0xAB}));
  EXPECT_EQ(names(), std::set<std::string>{"startup.cfg"});
}

TEST_F(ProfileFile, a_save_stores_the_lrc_and_reads_back) {
  Image image = goodImage(3);
  // Inverts the stored LRC so that it is certainly wrong. The save must replace it, or the load
  // below would be refused.
  image[0] ^= 0xFF;
  const fs::path path = dir / "p.cfg";
  ASSERT_EQ(writeProfileFile(path.c_str(), image.data()), PROFILE_OK);
  EXPECT_TRUE(profileLRCValid(image.data()));
  Image loaded{};
  ASSERT_EQ(readConfigurationFile(path.c_str(), loaded.data()), PROFILE_OK);
  EXPECT_EQ(loaded, image);

  // Saving again replaces the old contents whole.
  Image second = goodImage(99);
  ASSERT_EQ(writeProfileFile(path.c_str(), second.data()), PROFILE_OK);
  EXPECT_EQ(readRaw(path), bytesOf(second));
  EXPECT_EQ(names(), std::set<std::string>{"p.cfg"});
}

// Each case builds its file in a fresh folder and returns the path to load. Beside the status, the
// test checks the caller's buffer: a successful load fills it with the good image, and a failed
// one must leave it untouched.
TEST_F(ProfileFile, load_outcomes) {
  const Image good = goodImage(11);
  Image bad = good;
  // Byte 0 keeps the LRC of the good image, so stored and computed values now differ in bit 0.
  bad[700] ^= 0x01;
  Bytes longer = bytesOf(good);
  // A byte past the image. The load is expected to take the first 1280 bytes and ignore the rest,
  // so this file gives PROFILE_OK and the good image.
  longer.push_back(0x55);

  const struct {
    const char* name;
    std::function<std::string(const fs::path&)> make;
    ProfileFileStatus status;
  } cases[] = {
      {"missing", [](const fs::path& d) { return (d / "none.cfg").string(); }, PROFILE_CANNOT_OPEN},
      {"empty",
       [](const fs::path& d) {
         writeRaw(d / "e.cfg", {});
         return (d / "e.cfg").string();
       },
       PROFILE_TOO_SHORT},
      {"1279 bytes",
       [&](const fs::path& d) {
         writeRaw(d / "s.cfg", Bytes(good.begin(), good.end() - 1));
         return (d / "s.cfg").string();
       },
       PROFILE_TOO_SHORT},
      {"1280 bytes",
       [&](const fs::path& d) {
         writeRaw(d / "g.cfg", bytesOf(good));
         return (d / "g.cfg").string();
       },
       PROFILE_OK},
      {"1281 bytes",
       [&](const fs::path& d) {
         writeRaw(d / "l.cfg", longer);
         return (d / "l.cfg").string();
       },
       PROFILE_OK},
      {"bad LRC",
       [&](const fs::path& d) {
         writeRaw(d / "b.cfg", bytesOf(bad));
         return (d / "b.cfg").string();
       },
       PROFILE_BAD_LRC},
      {"folder",
       [](const fs::path& d) {
         fs::create_directory(d / "sub");
         return (d / "sub").string();
       },
       PROFILE_CANNOT_OPEN},
      {"FIFO without writer",
       [](const fs::path& d) {
         // A plain blocking open for reading would wait here for a writer that doesn't come. The
         // load has to return with an error, or the test hangs.
         EXPECT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
         return (d / "fifo").string();
       },
       PROFILE_CANNOT_OPEN},
      {"device of zeros (their LRC is right)", [](const fs::path&) { return std::string("/dev/zero"); },
       PROFILE_CANNOT_OPEN},
      {"link to a good file",
       [&](const fs::path& d) {
         writeRaw(d / "g.cfg", bytesOf(good));
         fs::create_symlink("g.cfg", d / "ln.cfg");
         return (d / "ln.cfg").string();
       },
       PROFILE_OK},
      {"dangling link",
       [](const fs::path& d) {
         fs::create_symlink("gone.cfg", d / "ln.cfg");
         return (d / "ln.cfg").string();
       },
       PROFILE_CANNOT_OPEN},
      {"under a regular file",
       [&](const fs::path& d) {
         writeRaw(d / "plain", bytesOf(good));
         return (d / "plain" / "x.cfg").string();
       },
       PROFILE_CANNOT_OPEN},
  };
  for (const auto& c : cases) {
    // Some cases use the same names, such as g.cfg and ln.cfg, and create_symlink throws when the
    // name is taken. Each case therefore starts in a new folder.
    TearDown();
    SetUp();
    const std::string path = c.make(dir);
    // A valid image that differs from the good one, so that an untouched buffer, a loaded one and
    // a cleared one can be told apart.
    Image image = goodImage(200);
    const Image before = image;
    EXPECT_EQ(readConfigurationFile(path.c_str(), image.data()), c.status) << c.name;
    EXPECT_EQ(image, c.status == PROFILE_OK ? good : before) << c.name;
  }
  Image image = goodImage(200);
  EXPECT_EQ(readConfigurationFile(nullptr, image.data()), PROFILE_CANNOT_OPEN);
}

// Tries all 1280 * 8 = 10240 single-bit errors. A flip in byte 0 changes the stored LRC, and a
// flip elsewhere changes the computed one in the same bit position, so the two can't agree. The
// fatal assertions stop at the first wrong result instead of printing thousands.
TEST_F(ProfileFile, one_flipped_bit_anywhere_is_refused_with_the_lrc_outcome) {
  const Image good = goodImage(42);
  const fs::path path = dir / "flip.cfg";
  for (int byte = 0; byte < PROFILE_SIZE; ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes file = bytesOf(good);
      file[byte] ^= static_cast<unsigned char>(1 << bit);
      writeRaw(path, file);
      Image image = goodImage(1);
      const Image before = image;
      ASSERT_EQ(readConfigurationFile(path.c_str(), image.data()), PROFILE_BAD_LRC)
          << "byte " << byte << " bit " << bit;
      ASSERT_EQ(image, before) << "byte " << byte << " bit " << bit;
    }
  }
}

// Each case names a target that can't take the image. The save must give the expected status,
// leave the type of the target as it was, and neither add nor remove a name in the folder.
TEST_F(ProfileFile, save_refusals_keep_what_was_there) {
  const Image old = goodImage(5);
  struct Case {
    const char* name;
    std::function<std::string(const fs::path&)> make;
    ProfileFileStatus status;
    fs::file_type typeAfter;  // what the name must still be (not_found: nothing)
  };
  const Case cases[] = {
      {"folder that is a regular file",
       [&](const fs::path& d) {
         writeRaw(d / "plain", bytesOf(old));
         return (d / "plain" / "new.cfg").string();
       },
       PROFILE_CANNOT_CREATE, fs::file_type::not_found},
      {"missing folder", [](const fs::path& d) { return (d / "none" / "new.cfg").string(); }, PROFILE_CANNOT_CREATE,
       fs::file_type::not_found},
      {"name of a folder",
       [](const fs::path& d) {
         fs::create_directory(d / "sub");
         return (d / "sub").string();
       },
       PROFILE_CANNOT_CREATE, fs::file_type::directory},
      {"FIFO without reader",
       [](const fs::path& d) {
         // Opening a FIFO for writing normally blocks until somebody reads. The save must refuse
         // instead of waiting.
         EXPECT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
         return (d / "fifo").string();
       },
       PROFILE_CANNOT_CREATE, fs::file_type::fifo},
      {"loop of links",
       [](const fs::path& d) {
         fs::create_symlink("b", d / "a");
         fs::create_symlink("a", d / "b");
         return (d / "a").string();
       },
       PROFILE_CANNOT_CREATE, fs::file_type::symlink},
      {"dangling link (it creates no target)",
       [](const fs::path& d) {
         // Opening this link with O_CREAT would create made.cfg. The comparison of names below
         // would show it.
         fs::create_symlink("made.cfg", d / "ln.cfg");
         return (d / "ln.cfg").string();
       },
       PROFILE_CANNOT_CREATE, fs::file_type::symlink},
      {"full device", [](const fs::path&) { return std::string("/dev/full"); }, PROFILE_WRITE_INCOMPLETE,
       fs::file_type::character},
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    const std::string path = c.make(dir);
    // Taken after make, so that the files of the case itself count as already there.
    const std::set<std::string> before = names();
    Image image = goodImage(77);
    EXPECT_EQ(writeProfileFile(path.c_str(), image.data()), c.status) << c.name;
    // symlink_status doesn't follow links, so the loop and the dangling link are seen as links. A
    // path below a regular file counts as not_found.
    EXPECT_EQ(fs::symlink_status(path).type(), c.typeAfter) << c.name;
    EXPECT_EQ(names(), before) << c.name << ": something was left behind or removed";
    if (fs::exists(dir / "plain")) {
      EXPECT_EQ(readRaw(dir / "plain"), bytesOf(old)) << c.name;
    }
  }

  // procfs takes no new files, not even from root.
  if (fs::is_directory("/proc/self")) {
    Image image = goodImage(77);
    EXPECT_EQ(writeProfileFile("/proc/profile-test.cfg", image.data()), PROFILE_CANNOT_CREATE);
  }
  Image image = goodImage(77);
  EXPECT_EQ(writeProfileFile(nullptr, image.data()), PROFILE_CANNOT_CREATE);
  EXPECT_EQ(writeProfileFile("", image.data()), PROFILE_CANNOT_CREATE);
}

// Covers two different refusals. In "ro" the folder takes no new name, so the save fails at
// "create". In "rw" the folder is writable, and a rename could replace locked.cfg although the
// file itself is read-only; the save must respect the file's own permissions and fail at "open".
TEST_F(ProfileFile, save_refused_by_permissions_keeps_the_file) {
  const Image old = goodImage(5);
  fs::create_directory(dir / "ro");
  ownBySaver(dir / "ro");
  fs::permissions(dir / "ro",
                  fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec);
  fs::create_directory(dir / "rw");
  ownBySaver(dir / "rw");
  // The contents and the owner are set before write permission is taken away, since a user other
  // than root couldn't write the file afterwards.
  writeRaw(dir / "rw" / "locked.cfg", bytesOf(old));
  ownBySaver(dir / "rw" / "locked.cfg");
  fs::permissions(dir / "rw" / "locked.cfg", fs::perms::owner_read | fs::perms::others_read);
  const std::set<std::string> before = names();

  const struct {
    fs::path folder;
    const char* name;
    const char* step;
  } cases[] = {{dir / "ro", "new.cfg", "create"}, {dir / "rw", "locked.cfg", "open"}};
  for (const auto& c : cases) {
    const SaveOutcome saved = saveFrom(c.folder, c.name, goodImage(77));
    EXPECT_EQ(saved.status, PROFILE_CANNOT_CREATE) << c.name;
    EXPECT_STREQ(saved.report.step, c.step) << c.name;
    EXPECT_EQ(saved.report.error, EACCES) << c.name;
  }
  EXPECT_EQ(readRaw(dir / "rw" / "locked.cfg"), bytesOf(old));
  EXPECT_EQ(names(), before);
}

// Four situations where replacing the file by a rename is impossible or would change more than its
// contents. A folder without write permission takes no temporary file. A rename would cut the tie
// to a second hard link. A sticky folder forbids replacing another user's file. In the last case
// the rename would work, but the new file would belong to the saver and not to root.
TEST_F(ProfileFile, where_no_rename_can_be_used_the_file_is_written_in_place) {
  const Image old = goodImage(5);
  const Image image = goodImage(77);
  const struct {
    const char* name;
    mode_t folder_mode;
    bool of_root;  // folder and file belong to root, not to the saver
    bool twin;     // a second hard link to the file beside it
  } cases[] = {
      {"a folder the saver may not write to", 0555, false, false},
      {"a file with another hard link", 0755, false, true},
      {"a sticky folder, the file another user's", 01777, true, false},
      {"a file whose owner the saver cannot give back", 0777, true, false},
  };
  for (const auto& c : cases) {
    if (c.of_root && ::geteuid() != 0) continue;  // only root can make the file of another user
    TearDown();
    SetUp();
    const fs::path folder = dir / "f";
    const fs::path file = folder / "p.cfg";
    // The folder gets its final mode last. With 0555 already set, a test not run by root couldn't
    // create the files in it.
    fs::create_directory(folder);
    writeRaw(file, bytesOf(old));
    if (c.twin) fs::create_hard_link(file, folder / "twin.cfg");
    ::chmod(file.c_str(), c.of_root ? 0666 : 0644);
    if (!c.of_root) {
      ownBySaver(folder);
      ownBySaver(file);
    }
    ::chmod(folder.c_str(), c.folder_mode);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    const std::set<std::string> namesBefore = names();

    const SaveOutcome saved = saveFrom(folder, "p.cfg", image);
    // step may be null, and streaming a null pointer as text isn't allowed, hence the fallback.
    EXPECT_EQ(saved.status, PROFILE_OK) << c.name << ": " << (saved.report.step ? saved.report.step : "");
    EXPECT_TRUE(saved.report.in_place) << c.name;
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    // A temporary file exists beside the old one and so has another inode number. The same number
    // after the save shows that the old file was written and not swapped.
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name << ": the file was replaced";
    EXPECT_EQ(after.st_uid, before.st_uid) << c.name;
    EXPECT_EQ(after.st_gid, before.st_gid) << c.name;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
    EXPECT_EQ(readRaw(file), bytesOf(image)) << c.name;
    if (c.twin) {
      // Both names lead to one inode, so the second one must show the new image too.
      EXPECT_EQ(readRaw(folder / "twin.cfg"), bytesOf(image)) << c.name;
    }
    EXPECT_EQ(names(), namesBefore) << c.name << ": something was left behind";
  }
}

// A rename onto a mount point is refused by the kernel, so the save has to write through the mount
// into mounted.cfg.
TEST_F(ProfileFile, a_bind_mounted_file_is_written_in_place) {
  const Image old = goodImage(5);
  const fs::path folder = dir / "f";
  fs::create_directory(folder);
  writeRaw(folder / "p.cfg", bytesOf(old));
  writeRaw(dir / "mounted.cfg", bytesOf(old));
  for (const fs::path& p : {folder, folder / "p.cfg", dir / "mounted.cfg"}) ownBySaver(p);
  // In a mount namespace of the child's own, so nothing shows outside it.
  const std::string source = (dir / "mounted.cfg").string();
  // Runs in the child as prepare, after the change into the folder, which is why the target is the
  // relative p.cfg. The mounts are made private before the bind; otherwise it could propagate to
  // the namespace of the test process.
  const auto bind = [&] {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(source.c_str(), "p.cfg", nullptr, MS_BIND, nullptr) == 0;
  };
  const Image image = goodImage(77);
  const SaveOutcome saved = saveFrom(folder, "p.cfg", image, RLIM_INFINITY, bind);
  if (saved.status == -1) GTEST_SKIP() << "no bind mount here (it needs root in a mount namespace of its own)";
  EXPECT_EQ(saved.status, PROFILE_OK) << (saved.report.step ? saved.report.step : "");
  EXPECT_TRUE(saved.report.in_place);
  // The child's namespace ended with it, so the parent sees both files without the mount: the
  // source holds the new image, and the file that was covered holds the old one.
  EXPECT_EQ(readRaw(dir / "mounted.cfg"), bytesOf(image));
  EXPECT_EQ(readRaw(folder / "p.cfg"), bytesOf(old)) << "the name under the mount was written";
  EXPECT_EQ(names(), (std::set<std::string>{"f", "f/p.cfg", "mounted.cfg"})) << "something was left behind";
}

// The locked folder forces the save to write in place, where a failure half way would ruin the old
// contents. The file has 100 bytes, the image needs 1280 and the limit is 1000, so room must be
// reserved, and refused, before the first byte is overwritten.
TEST_F(ProfileFile, a_full_disk_is_found_before_a_file_is_written_in_place) {
  const fs::path folder = dir / "f";
  fs::create_directory(folder);
  const Bytes old(100, 0x33);  // a short file: the image needs more room
  writeRaw(folder / "p.cfg", old);
  ownBySaver(folder);
  ownBySaver(folder / "p.cfg");
  ::chmod(folder.c_str(), 0555);
  const SaveOutcome saved = saveFrom(folder, "p.cfg", goodImage(77), 1000);
  EXPECT_EQ(saved.status, PROFILE_WRITE_INCOMPLETE);
  EXPECT_STREQ(saved.report.step, "reserve space");
  EXPECT_EQ(saved.report.error, EFBIG);
  EXPECT_TRUE(saved.report.old_intact);
  // Compares the length too: a failed reservation must not leave the file longer than its 100
  // bytes.
  EXPECT_EQ(readRaw(folder / "p.cfg"), old);
}

TEST_F(ProfileFile, a_save_through_a_protected_link_is_refused_and_the_target_kept) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can plant a link owned by another user";
  // Debian turns fs.protected_symlinks on; a machine that has it off gets it
  // on for this test (root may set it) and back as it was afterwards.
  const fs::path protection = "/proc/sys/fs/protected_symlinks";
  const Bytes was = readRaw(protection);
  if (was == Bytes{'0', '\n'} && !writeSetting(protection, "1"))
    GTEST_SKIP() << "fs.protected_symlinks is off on this machine and cannot be turned on";
  // Puts the setting back when the test returns, also from a fatal assertion or a skip further
  // down. It holds references, so protection and was must be declared before it and outlive it.
  struct Restore {
    const fs::path& path;
    const Bytes& value;
    ~Restore() { (void)writeSetting(path, std::string(value.begin(), value.end())); }
  } restore{protection, was};
  const Image old = goodImage(5);
  writeRaw(dir / "target.cfg", bytesOf(old));
  // A world-writable sticky folder (like /tmp) and a link in it that another
  // user planted: the kernel does not let root follow it.
  const fs::path shared = dir / "shared";
  fs::create_directory(shared);
  ::chmod(shared.c_str(), 01777);
  fs::create_symlink(dir / "target.cfg", shared / "ln.cfg");
  // With the protection on, a link in a sticky world-writable folder is followed only if it
  // belongs to the user following it or to the folder's owner. Both are root here and the link is
  // nobody's, so the kernel refuses.
  ASSERT_EQ(::lchown((shared / "ln.cfg").c_str(), NOBODY, NOBODY), 0);
  const std::set<std::string> before = names();
  Image image = goodImage(77);
  EXPECT_EQ(writeProfileFile((shared / "ln.cfg").c_str(), image.data()), PROFILE_CANNOT_CREATE);
  EXPECT_EQ(readRaw(dir / "target.cfg"), bytesOf(old));
  EXPECT_EQ(names(), before);
}

TEST_F(ProfileFile, names_made_in_advance_do_not_block_a_save) {
  // Every name this process would once have tried for its temporary file.
  for (int n = 0; n < 100; ++n)
    writeRaw(dir / (".profile-save-" + std::to_string(::getpid()) + "-" + std::to_string(n)), {});
  // The save runs in this process, so the names above carry the right process id. They must all
  // still be there afterwards, with p.cfg as the one addition.
  std::set<std::string> expected = names();
  Image image = goodImage(77);
  ASSERT_EQ(writeProfileFile((dir / "p.cfg").c_str(), image.data()), PROFILE_OK);
  expected.insert("p.cfg");
  EXPECT_EQ(names(), expected);
}

// The save may be cut off at a point where its temporary file exists. The handler calls
// outputRemoveTemporary, and the parent then checks that no extra name is left and that the old
// file is whole.
TEST_F(ProfileFile, a_fatal_signal_during_a_save_leaves_no_temporary_file) {
  const Image old = goodImage(5);
  const fs::path path = dir / "p.cfg";
  writeRaw(path, bytesOf(old));
  const std::set<std::string> before = names();
  // Must differ from the ProfileFileStatus values and from 100, the code for a failed setup.
  // Otherwise a save that ended without the signal could pass for one that was interrupted.
  constexpr int SIGNALLED = 42;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The file size limit sends SIGXFSZ in the middle of the save, as a
    // fatal-signal guard sees it.
    struct sigaction sa {};
    sa.sa_handler = [](int) {
      outputRemoveTemporary();
      ::_exit(SIGNALLED);
    };
    ::sigaction(SIGXFSZ, &sa, nullptr);
    struct rlimit rl {};
    ::getrlimit(RLIMIT_FSIZE, &rl);
    // Less than the 1280 bytes of the image, so the save can't finish without running into the
    // limit.
    rl.rlim_cur = 1000;
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(100);
    Image image = goodImage(77);
    ::_exit(writeProfileFile(path.c_str(), image.data()));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), SIGNALLED) << "the signal did not come during the save";
  EXPECT_EQ(names(), before) << "a temporary file outlived the signal";
  EXPECT_EQ(readRaw(path), bytesOf(old));
}

// The limits stop the save at nothing, at 1000 bytes and at 1279, one byte short of the image.
// Each time an existing file must keep its old contents, and a new name must not appear, not even
// with a partial image.
TEST_F(ProfileFile, a_disk_that_fills_part_way_leaves_the_old_file) {
  const Image old = goodImage(5);
  const struct {
    const char* name;
    rlim_t limit;
    bool existing;
  } cases[] = {
      {"no room, existing file", 0, true},           {"no room, new name", 0, false},
      {"1000 bytes, existing file", 1000, true},     {"1000 bytes, new name", 1000, false},
      {"one byte short, existing file", 1279, true},
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    const fs::path path = dir / "p.cfg";
    if (c.existing) writeRaw(path, bytesOf(old));
    const std::set<std::string> before = names();

    // The limit is set in a child so that the test process keeps writing freely.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
      struct rlimit rl {};
      ::getrlimit(RLIMIT_FSIZE, &rl);
      rl.rlim_cur = c.limit;
      if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(100);
      Image image = goodImage(77);
      ::_exit(writeProfileFile(path.c_str(), image.data()));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << c.name << ": child died";
    // Also tells a real result from the 100 of a child that couldn't set its limit.
    EXPECT_EQ(WEXITSTATUS(status), PROFILE_WRITE_INCOMPLETE) << c.name;
    EXPECT_EQ(names(), before) << c.name << ": something was left behind or removed";
    if (c.existing) {
      EXPECT_EQ(readRaw(path), bytesOf(old)) << c.name;
    }
  }
}

// A rename onto the link's own name would put a regular file in its place and leave the real file
// old. The save must resolve the link first and update the file at its end.
TEST_F(ProfileFile, a_link_updates_the_file_it_points_to) {
  const Image old = goodImage(5);
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* save;     // the name given to the save
    const char* written;  // the file that must hold the new image
  } cases[] = {
      {"relative link",
       [&](const fs::path& d) {
         writeRaw(d / "real.cfg", bytesOf(old));
         fs::create_symlink("real.cfg", d / "ln.cfg");
       },
       "ln.cfg", "real.cfg"},
      {"absolute link into a folder",
       [&](const fs::path& d) {
         fs::create_directory(d / "sub");
         writeRaw(d / "sub" / "real.cfg", bytesOf(old));
         fs::create_symlink(d / "sub" / "real.cfg", d / "ln.cfg");
       },
       "ln.cfg", "sub/real.cfg"},
      {"link in a folder pointing up",
       [&](const fs::path& d) {
         fs::create_directory(d / "sub");
         writeRaw(d / "real.cfg", bytesOf(old));
         // The target counts from the folder that holds the link, so it means real.cfg in the test
         // folder, whatever the working directory of the process is.
         fs::create_symlink("../real.cfg", d / "sub" / "ln.cfg");
       },
       "sub/ln.cfg", "real.cfg"},
      {"chain of links",
       [&](const fs::path& d) {
         writeRaw(d / "real.cfg", bytesOf(old));
         fs::create_symlink("real.cfg", d / "ln1");
         fs::create_symlink("ln1", d / "ln2");
       },
       "ln2", "real.cfg"},
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    c.make(dir);
    std::set<std::string> expectedNames = names();
    expectedNames.insert(c.written);
    const fs::path link = dir / c.save;
    // Read before the save, so that a link that survives but points elsewhere is noticed too.
    const fs::path linkTarget = fs::read_symlink(link);

    Image image = goodImage(77);
    ASSERT_EQ(writeProfileFile(link.c_str(), image.data()), PROFILE_OK) << c.name;
    EXPECT_TRUE(fs::is_symlink(link)) << c.name << ": the link was replaced";
    EXPECT_EQ(fs::read_symlink(link), linkTarget) << c.name;
    EXPECT_EQ(fs::symlink_status(dir / c.written).type(), fs::file_type::regular) << c.name;
    EXPECT_EQ(readRaw(dir / c.written), bytesOf(image)) << c.name;
    EXPECT_EQ(names(), expectedNames) << c.name;
  }
}

TEST_F(ProfileFile, a_replaced_file_keeps_its_permissions) {
  const fs::path path = dir / "p.cfg";
  writeRaw(path, bytesOf(goodImage(5)));
  ::chmod(path.c_str(), 0640);
  Image image = goodImage(77);
  ASSERT_EQ(writeProfileFile(path.c_str(), image.data()), PROFILE_OK);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // st_mode also holds the file type; the mask keeps the permission bits with setuid, setgid and
  // sticky.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // Makes the mode of a new file predictable: 0666 without the bits of 022 is 0644. The mask
  // belongs to the whole process, so it is put back before the next fatal assertion could leave
  // the test.
  const mode_t mask = ::umask(022);
  const fs::path fresh = dir / "new.cfg";
  EXPECT_EQ(writeProfileFile(fresh.c_str(), image.data()), PROFILE_OK);
  ::umask(mask);
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(ProfileFile, a_device_or_fifo_is_written_in_place) {
  Image image = goodImage(77);
  EXPECT_EQ(writeProfileFile("/dev/null", image.data()), PROFILE_OK);
  // Run by root, a save that renamed a temporary file over /dev/null would replace the device with
  // a regular file for the whole system.
  EXPECT_EQ(fs::symlink_status("/dev/null").type(), fs::file_type::character);

  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reader must be open before the save, which refuses a FIFO without one. O_NONBLOCK lets
  // this open return although no writer is there yet.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(writeProfileFile(fifo.c_str(), image.data()), PROFILE_OK);
  // One byte more than the image, so that a save that wrote too much gives a count of 1281 instead
  // of passing unnoticed. The pipe buffer holds the 1280 bytes until they are read here.
  Bytes got(PROFILE_SIZE + 1);
  ssize_t n = ::read(reader, got.data(), got.size());
  ::close(reader);
  ASSERT_EQ(n, PROFILE_SIZE);
  got.resize(PROFILE_SIZE);
  EXPECT_EQ(got, bytesOf(image));
  EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
  EXPECT_EQ(names(), std::set<std::string>{"fifo"});
}

}  // namespace
