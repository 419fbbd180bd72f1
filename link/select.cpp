// Choosing the link: the table of backends and the -link SPEC.

#include "link/link_internal.h"
#include "link/link_testing.h"

#include <string>

extern const LinkBackend sim_backend;
extern const LinkBackend port_backend;

// Every backend the programs can be told to use with -link NAME[:OPTIONS].
static const LinkBackend* const LINK_BACKENDS[] = {&sim_backend, &port_backend};

static const LinkBackend* selected_backend = nullptr;
static std::string selected_reason;

bool link_select(const char* spec, std::string* why) {
  const std::string text = spec ? spec : "";
  const size_t colon = text.find(':');
  const std::string name = text.substr(0, colon);
  const std::string options = colon == std::string::npos ? std::string() : text.substr(colon + 1);
  for (const LinkBackend* backend : LINK_BACKENDS) {
    if (name != backend->name) continue;
    if (backend->configure && !backend->configure(options, why)) return false;
    selected_backend = backend;
    selected_reason = "selected with -link " + text;
    return true;
  }
  std::string names;
  for (const LinkBackend* backend : LINK_BACKENDS) names += std::string(names.empty() ? "" : ", ") + backend->name;
  *why = "unknown link \"" + text + "\" (known: " + names + ")";
  return false;
}

// Without -link: the real link that can work on this PC.
static void select_default() {
  std::string why;
  if (port_backend.configure) port_backend.configure("", &why);
  selected_backend = &port_backend;
  selected_reason = "default: direct port access";
}

const LinkBackend* link_active_backend() {
  if (!selected_backend) select_default();
  return selected_backend;
}

const LinkBackend* link_backend() { return selected_backend; }

std::string link_description() {
  const LinkBackend* backend = link_active_backend();
  return std::string(backend->name) + " (" + selected_reason + ")";
}

void link_test_restart() {
  selected_backend = &sim_backend;
  selected_reason = "emulated PC built by the test";
  link_timing_reset_for_tests();
  link_capture_reset_for_tests();
}
