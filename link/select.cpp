// Choosing the link: the table of backends and the -link argument.

#include "link/link_internal.h"
#include "link/link_testing.h"
#include "link/options.h"
#include "link/sysfs.h"
#include "link/trace.h"

#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern const LinkBackend sim_backend;
extern const LinkBackend port_backend;
extern const LinkBackend serio_backend;

// Every backend the programs can be told to use with -link NAME[:OPTIONS].
static const LinkBackend* const LINK_BACKENDS[] = {&sim_backend, &port_backend, &serio_backend};

// The node serio_raw makes for the first port it is bound to: on a PC set up
// for these programs (serio_raw loaded on the keyboard port at boot) it is the
// keyboard.
constexpr const char* DEFAULT_SERIO_RAW_NODE = "/dev/serio_raw0";

// The choice of the link and what became of it.
struct SelectState {
  const LinkBackend* backend = nullptr;
  std::string reason;
  // The -link argument the choice amounts to: as given after -link, or
  // NAME[:OPTIONS] of the default choice.
  std::string spec;
  // When the default choice found nothing that can work: what it tried, and
  // the cause that stands behind it (no permission to rebind the keyboard
  // port comes first: root would have had binding mode).
  std::string default_refusal;
  LinkCause default_cause = LINK_CAUSE_NONE;
  // The outcome of opening the chosen backend (-1 not tried yet), why it
  // failed and the cause noted meanwhile; a controller that stopped taking
  // bytes afterwards.
  int open_state = -1;
  std::string open_why;
  LinkCause open_cause = LINK_CAUSE_NONE;
  std::string controller_lost;
  // The first -link that was refused.
  LinkStatus refused_status;
};

static SelectState selected;

// The wire log asked for by the -link argument being read (link_common_options).
struct SelectTrace {
  bool given = false;
  std::string path;
};

static SelectTrace select_trace_asked;

// Of two trace=FILE, the last counts.
static bool select_trace_option(const std::string& file, std::string*) {
  select_trace_asked = {true, file};
  return true;
}

// The option every link takes, whatever its backend: the wire log, written
// above the seam (link/trace.h). Alone, with no link named before it, it
// logs the link chosen by default.
static const LinkOption LINK_COMMON_OPTIONS[] = {
    {"trace=", "trace=FILE", select_trace_option},
};

std::span<const LinkOption> link_common_options() { return LINK_COMMON_OPTIONS; }

// The backend's options with the link's own taken out (into
// select_trace_asked), the others left as they were given, commas and empty
// items included.
static std::string select_take_common(const std::string& options) {
  select_trace_asked = {};
  std::string rest;
  bool first = true;
  for (const std::string& item : link_split(options, ',')) {
    std::string value;
    const LinkOption* common = link_option_of(item, LINK_COMMON_OPTIONS, &value);
    if (common != nullptr && common->take(value, nullptr)) continue;
    rest += (first ? "" : ",") + item;
    first = false;
  }
  return rest;
}

// The wire log of the link just chosen: started when its -link argument asks for one,
// and otherwise ended (of two -link, the last counts).
static bool select_trace(std::string* why) {
  if (!select_trace_asked.given) {
    link_trace_close();
    return true;
  }
  return link_trace_open(select_trace_asked.path, why);
}

// A -link refused: the first refusal is kept for the report (a -link chosen
// or refused later leaves it). `name` is the backend's, "" when none.
static bool select_refuse(const std::string& name, const std::string& text, const std::string& why) {
  if (selected.refused_status.available != -1) return false;
  selected.refused_status.name = name;
  selected.refused_status.spec = text;
  selected.refused_status.available = 0;
  selected.refused_status.cause = LINK_CAUSE_OPTION;
  selected.refused_status.reason = why;
  return false;
}

bool link_select(const char* spec, std::string* why) {
  const std::string text = spec ? spec : "";
  std::string ignored;
  if (link_option_of(text, LINK_COMMON_OPTIONS, &ignored) != nullptr) {
    const std::string rest = select_take_common(text);
    if (!rest.empty()) {
      *why = "unknown option \"" + rest + "\" of -link trace=FILE (name the link before other options)";
      return select_refuse("", text, *why);
    }
    if (!select_trace(why)) return select_refuse("", text, *why);
    selected.backend = nullptr;  // the default choice, at the first initDevice
    selected.reason.clear();
    selected.spec.clear();
    return true;
  }
  const size_t colon = text.find(':');
  const std::string name = text.substr(0, colon);
  const std::string given = colon == std::string::npos ? std::string() : text.substr(colon + 1);
  const std::string options = select_take_common(given);
  for (const LinkBackend* backend : LINK_BACKENDS) {
    if (name != backend->name) continue;
    if (backend->configure && !backend->configure(options, why)) return select_refuse(backend->name, text, *why);
    if (!select_trace(why)) return select_refuse(backend->name, text, *why);
    selected.backend = backend;
    selected.reason = "selected with -link " + text;
    selected.spec = text;
    selected.default_refusal.clear();
    selected.default_cause = LINK_CAUSE_NONE;
    return true;
  }
  std::string names;
  for (const LinkBackend* backend : LINK_BACKENDS) names += std::string(names.empty() ? "" : ", ") + backend->name;
  *why = "unknown link \"" + text + "\" (known: " + names + ")";
  return select_refuse("", text, *why);
}

// How a backend is named in a usage line: by the bare values it takes
// ("serio:PATH or serio:serioN"), else with its options after a colon
// ("sim[:OPTIONS]"), else by its name alone.
static std::string select_usage_form(const LinkBackend& backend) {
  const std::string name = backend.name;
  for (const LinkOption& option : backend.options) {
    if (*option.key != '\0') continue;
    std::string forms;
    for (const std::string& value : link_split(option.form, '|'))
      forms += (forms.empty() ? "" : " or ") + name + ":" + value;
    return forms;
  }
  return backend.options.empty() ? name : name + "[:OPTIONS]";
}

std::string link_spec_forms() {
  std::string forms;
  for (const LinkBackend* backend : link_backends()) forms += (forms.empty() ? "" : ", ") + select_usage_form(*backend);
  return forms;
}

static void select_use(const LinkBackend* backend, const std::string& options, const std::string& reason) {
  std::string why;
  if (backend->configure) backend->configure(options, &why);
  selected.backend = backend;
  selected.reason = reason;
  selected.spec = std::string(backend->name) + (options.empty() ? "" : ":" + options);
}

// Without -link: the real link that can work on this PC, in this order:
// a serio_raw device that is there already; else the controller's keyboard
// port rebound to serio_raw while the keyboard is taken over (the kernel's
// driver keeps the controller); else direct port access when no kernel
// driver owns the controller. When none can work, direct port access is
// chosen all the same: its opening fails with the reasons gathered here, and
// the action reports its input/output error.
static void select_default() {
  selected.default_refusal.clear();
  selected.default_cause = LINK_CAUSE_NONE;
  const std::string raw_node = sysfs_path(DEFAULT_SERIO_RAW_NODE);
  if (sysfs_exists(raw_node)) {
    select_use(&serio_backend, raw_node, std::string("default: ") + DEFAULT_SERIO_RAW_NODE + " exists");
    return;
  }
  std::string refused = std::string("no ") + DEFAULT_SERIO_RAW_NODE;
  const std::string port = sysfs_keyboard_port();
  if (port.empty()) {
    refused += ", no serio port of the keyboard controller";
  } else {
    const std::string drvctl = sysfs_serio_dir(port) + "/drvctl";
    std::string driver = sysfs_serio_driver(port);
    if (driver.empty()) driver = "no driver";
    if (access(drvctl.c_str(), W_OK) == 0) {
      select_use(&serio_backend, port,
                 "default: " + port + " is the keyboard controller's keyboard port (" + driver +
                     "); taking the keyboard over binds it to serio_raw");
      return;
    }
    const int err = errno;
    refused += ", " + port + " (" + driver + ") cannot be rebound: drvctl: " + strerror(err);
    selected.default_cause = link_cause_of_errno(err);
  }
  bool known = false;
  const bool bound = sysfs_i8042_bound(&known);
  if (known && !bound) {
    select_use(&port_backend, "", "default: " + refused + "; no kernel driver owns the keyboard controller");
    return;
  }
  refused += known ? ", the kernel's i8042 driver owns the keyboard controller"
                   : ", sysfs cannot tell who owns the keyboard controller";
  if (selected.default_cause == LINK_CAUSE_NONE)
    selected.default_cause = port.empty() || !known ? LINK_CAUSE_ABSENT : LINK_CAUSE_BUSY;
  select_use(&port_backend, "", "default: nothing can work here: " + refused);
  selected.default_refusal = refused;
}

const LinkBackend* link_active_backend() {
  if (!selected.backend) select_default();
  return selected.backend;
}

const LinkBackend* link_backend() { return selected.backend; }

std::span<const LinkBackend* const> link_backends() { return LINK_BACKENDS; }

std::string link_description() {
  const LinkBackend* backend = link_active_backend();
  return std::string(backend->name) + " (" + selected.reason + ")";
}

const char* link_cause_name(LinkCause cause) {
  switch (cause) {
    case LINK_CAUSE_ACCESS: return "access";
    case LINK_CAUSE_MODULE: return "module";
    case LINK_CAUSE_BUSY: return "busy";
    case LINK_CAUSE_ABSENT: return "absent";
    case LINK_CAUSE_OPTION: return "option";
    case LINK_CAUSE_NO_ANSWER: return "no_answer";
    case LINK_CAUSE_NONE: break;
  }
  return nullptr;
}

LinkCause link_cause_of_errno(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS: return LINK_CAUSE_ACCESS;
    case EBUSY:
    case EWOULDBLOCK: return LINK_CAUSE_BUSY;
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR: return LINK_CAUSE_ABSENT;
    default: return LINK_CAUSE_NONE;
  }
}

void link_note_cause(LinkCause cause) {
  if (selected.open_cause == LINK_CAUSE_NONE) selected.open_cause = cause;
}

void link_note_open(bool ok, const std::string& why) {
  selected.open_state = ok ? 1 : 0;
  selected.open_why = ok ? std::string() : why;
}

void link_note_open_again() {
  selected.open_state = -1;
  selected.open_why.clear();
  selected.open_cause = LINK_CAUSE_NONE;
  link_lock_forget_holder();
}

void link_note_controller_lost(const std::string& why) {
  if (selected.controller_lost.empty()) selected.controller_lost = why;
}

LinkStatus link_status() {
  LinkStatus status;
  const LinkBackend* backend = link_active_backend();
  status.name = backend->name;
  status.spec = selected.spec;
  status.available = selected.open_state;
  if (selected.open_state == 0) {
    status.cause = selected.open_cause;
    status.reason = selected.open_why;
    if (!selected.default_refusal.empty()) {
      // The default choice fell back on direct port access because nothing
      // else could work: what it tried says more than the port's refusal.
      if (selected.default_cause != LINK_CAUSE_NONE) status.cause = selected.default_cause;
      status.reason = "nothing can work here: " + selected.default_refusal;
      if (selected.default_refusal.find(selected.open_why) == std::string::npos)
        status.reason += "; port: " + selected.open_why;
    }
  } else if (selected.open_state == 1 && !selected.controller_lost.empty()) {
    status.available = 0;
    status.cause = LINK_CAUSE_ABSENT;
    status.reason = selected.controller_lost;
  }
  return status;
}

LinkStatus link_refused_status() { return selected.refused_status; }

void link_test_restart_default() {
  selected = {};
  link_timing_reset_for_tests();
  link_capture_reset_for_tests();
  link_lock_forget_holder();
  link_trace_close();
}

void link_test_restart() {
  link_test_restart_default();
  selected.backend = &sim_backend;
  selected.reason = "emulated PC built by the test";
  selected.spec = "sim";
}
