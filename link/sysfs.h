// The kernel's view of the PC's keyboard controller, as Linux shows it in
// sysfs and /dev: which driver owns the controller (i8042), which serio port
// is its keyboard port, which driver drives that port (atkbd, serio_raw).
//
// Contract in brief: read-only queries of the live tree (and of /proc), plus
// the path rule that every Linux backend of the link uses, so that a test can
// point the whole link at a fake tree. Nothing here writes to the kernel.
#pragma once

#include <sys/types.h>
#include <string>

// The serio port drivers the link deals with.
constexpr const char* SERIO_DRIVER_RAW = "serio_raw";   // byte stream to user space
constexpr const char* SERIO_DRIVER_KEYBOARD = "atkbd";  // the system's keyboard

// `path` ("/sys/...", "/dev/...") inside the tree in use: the live one, or the
// fake one a test has set.
std::string sysfs_path(const std::string& path);

// The sysfs folder of a serio port ("serio0" -> "/sys/bus/serio/devices/serio0").
std::string sysfs_serio_dir(const std::string& port);

// True when the kernel's i8042 platform driver is bound to the controller (it
// then takes every byte on IRQ1). *known is false when sysfs cannot tell.
bool sysfs_i8042_bound(bool* known);

// The serio port whose description is the 8042's keyboard port, "" if none.
std::string sysfs_keyboard_port();

// The driver bound to a serio port ("atkbd", "serio_raw"), "" when none.
std::string sysfs_serio_driver(const std::string& port);

// True when the serio_raw driver is registered with the kernel.
bool sysfs_serio_raw_loaded();

// The device node name ("serio_raw3") that serio_raw made for the port, ""
// while there is none. serio_raw numbers its nodes afresh at every bind.
std::string sysfs_serio_raw_node(const std::string& port);

// True when the path exists (a link counts even when it dangles).
bool sysfs_exists(const std::string& path);

// True when both paths lead to one folder (links followed).
bool sysfs_same_folder(const std::string& a, const std::string& b);

// The serio port ("serio0") whose serio_raw device node is the character
// device `rdev`, "" when it is no such node (a terminal, any other device).
std::string sysfs_serio_port_of_node(dev_t rdev);

// The kernel's class of the character device `rdev` ("tty", "misc",
// "scsi_generic", ...), "" when sysfs does not list it (pseudo-terminals
// have no entry).
std::string sysfs_char_class(dev_t rdev);

// The program the kernel itself runs to load a module
// (/proc/sys/kernel/modprobe); "" when it names no absolute path.
std::string sysfs_kernel_modprobe();

// For tests only: read sysfs and /dev (and keep the keyboard locks, /run)
// under `root` instead ("" = live tree).
void sysfs_set_root_for_tests(const std::string& root);
