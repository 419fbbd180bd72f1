// Reading the kernel's keyboard controller drivers from sysfs.

#include "link/sysfs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

// The platform driver of the 8042 lists the device it drives as a link named
// after the platform device, which the driver itself creates as "i8042".
constexpr const char* SYSFS_I8042_DEVICE = "/sys/bus/platform/drivers/i8042/i8042";
constexpr const char* SYSFS_PLATFORM_BUS = "/sys/bus/platform";
constexpr const char* SYSFS_SERIO_DEVICES = "/sys/bus/serio/devices";
constexpr const char* SYSFS_SERIO_RAW_DRIVER = "/sys/bus/serio/drivers/serio_raw";
// Each character device's folder, by its major:minor number.
constexpr const char* SYSFS_CHAR_DEVICES = "/sys/dev/char";
// serio_raw registers its node as a misc device under the port's folder:
// .../serio0/misc/serio_raw0.
constexpr const char* SYSFS_MISC_FOLDER = "misc";
constexpr const char* PROC_KERNEL_MODPROBE = "/proc/sys/kernel/modprobe";
// What the i8042 driver writes into the description of its keyboard port (the
// pointing device's port reads "i8042 AUX port", multiplexed ones "AUX0"..).
constexpr const char* SYSFS_KBD_PORT_DESCRIPTION = "i8042 KBD port";

static std::string sysfs_root;

void sysfs_set_root_for_tests(const std::string& root) { sysfs_root = root; }

std::string sysfs_path(const std::string& path) { return sysfs_root + path; }

std::string sysfs_serio_dir(const std::string& port) { return sysfs_path(SYSFS_SERIO_DEVICES) + "/" + port; }

bool sysfs_exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

bool sysfs_same_folder(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

static std::string sysfs_base_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

static std::string sysfs_parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

static std::string sysfs_first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool sysfs_i8042_bound(bool* known) {
  *known = sysfs_exists(sysfs_path(SYSFS_PLATFORM_BUS));
  return *known && sysfs_exists(sysfs_path(SYSFS_I8042_DEVICE));
}

// Names in a folder, "." and ".." left out, in no particular order.
static void sysfs_each_entry(const std::string& dir, auto&& fn) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) fn(std::string(e->d_name));
  }
  closedir(d);
}

std::string sysfs_keyboard_port() {
  std::string found;
  sysfs_each_entry(sysfs_path(SYSFS_SERIO_DEVICES), [&](const std::string& name) {
    if (found.empty() && sysfs_first_line(sysfs_serio_dir(name) + "/description") == SYSFS_KBD_PORT_DESCRIPTION)
      found = name;
  });
  return found;
}

std::string sysfs_serio_driver(const std::string& port) {
  char target[4096];
  const std::string link = sysfs_serio_dir(port) + "/driver";
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return "";
  return sysfs_base_name(std::string(target, static_cast<size_t>(n)));
}

bool sysfs_serio_raw_loaded() { return sysfs_exists(sysfs_path(SYSFS_SERIO_RAW_DRIVER)); }

std::string sysfs_serio_raw_node(const std::string& port) {
  // serio_raw registers a misc device whose parent is the serio port, so the
  // node appears under the port's own folder.
  std::string found;
  sysfs_each_entry(sysfs_serio_dir(port) + "/" + SYSFS_MISC_FOLDER, [&](const std::string& name) {
    if (name.rfind(SERIO_DRIVER_RAW, 0) == 0) found = name;
  });
  return found;
}

// The sysfs folder of the character device `rdev`, resolved; "" when none.
static std::string sysfs_char_device_dir(dev_t rdev) {
  const std::string link =
      sysfs_path(SYSFS_CHAR_DEVICES) + "/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
  char resolved[PATH_MAX];
  return realpath(link.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::string sysfs_serio_port_of_node(dev_t rdev) {
  const std::string dir = sysfs_char_device_dir(rdev);
  if (dir.empty()) return "";
  const std::string misc = sysfs_parent(dir);
  if (sysfs_base_name(misc) != SYSFS_MISC_FOLDER) return "";
  const std::string port = sysfs_base_name(sysfs_parent(misc));
  return port.rfind("serio", 0) == 0 && sysfs_exists(sysfs_serio_dir(port)) ? port : "";
}

std::string sysfs_char_class(dev_t rdev) {
  const std::string dir = sysfs_char_device_dir(rdev);
  if (dir.empty()) return "";
  char resolved[PATH_MAX];
  // A device's "subsystem" link names its class folder (/sys/class/tty).
  return realpath((dir + "/subsystem").c_str(), resolved) ? sysfs_base_name(resolved) : std::string();
}

std::string sysfs_kernel_modprobe() {
  const std::string path = sysfs_first_line(sysfs_path(PROC_KERNEL_MODPROBE));
  return path.rfind('/', 0) == 0 ? path : "";
}
