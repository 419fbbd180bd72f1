// A link's options: the comma-separated items after "NAME:" in -link
// NAME:OPTIONS, each read through the backend's table of the options it
// takes. One reader serves every backend.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

struct LinkOption {
  // What an item of this option starts with. A key that ends in "=" or ":"
  // ("byte=", "drop:") takes the rest of the item as its value; any other
  // key ("absent") is the whole item, with no value. "" stands for a bare
  // value: any item with no "=" in it (a device path).
  const char* key;
  // The option as a usage line and the documents write it: a capital word
  // names what the value stands for ("byte=US", "state=FILE"); otherwise the
  // values taken, separated by "|" ("msr=0|1").
  const char* form;
  // Takes the value into the settings the backend is reading. False when it
  // takes no such value; *why then says why, or is left empty for the
  // message of an unknown option. Null when `kinds` reads the value.
  bool (*take)(const std::string& value, std::string* why);
  // When not empty: the value is itself one of these (fault=KIND), read in
  // the same way.
  std::span<const LinkOption> kinds = {};
};

// `text` cut at every `separator`: "a,,b" is three items, "" is one empty
// item.
std::vector<std::string> link_split(const std::string& text, char separator);

// The entry of `table` that `item` is an option of (the first that fits),
// with its value in *value; null when none is.
const LinkOption* link_option_of(const std::string& item, std::span<const LinkOption> table, std::string* value);

// Reads every item of `options` through `table`; nothing when `options` is
// empty (an empty item is an unknown option). False at the first item not
// taken, with *why: what the entry said, else `unknown option "ITEM" of
// -link NAME`, or `-link NAME takes no options` for a link whose table is
// empty.
bool link_read_options(const char* name, const std::string& options, std::span<const LinkOption> table,
                       std::string* why);

// The options every link takes, whatever its backend (trace=FILE): taken
// out of the -link argument by link_select before the backend reads the others.
std::span<const LinkOption> link_common_options();
