// Reading a link's options through the backend's table.

#include "link/options.h"

#include <cstring>

// Keeps empty pieces, so n separators give n + 1 items: "a,,b" gives "a", "" and "b", and an empty
// text gives one empty item.
std::vector<std::string> link_split(const std::string& text, char separator) {
  std::vector<std::string> items;
  for (size_t start = 0;;) {
    const size_t at = text.find(separator, start);
    items.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return items;
    start = at + 1;
  }
}

static bool options_key_takes_value(const char* key) {
  const size_t n = strlen(key);
  return n > 0 && (key[n - 1] == '=' || key[n - 1] == ':');
}

// The first entry that fits wins, so table order matters: an entry with an empty key takes a
// non-empty item without '=' before later entries are tried. *value is written only on a match.
const LinkOption* link_option_of(const std::string& item, std::span<const LinkOption> table, std::string* value) {
  for (const LinkOption& option : table) {
    const std::string key = option.key;
    if (key.empty()) {
      if (item.empty() || item.find('=') != std::string::npos) continue;
      *value = item;
    } else if (options_key_takes_value(option.key)) {
      // A prefix match: with key "x=", item "x=5" leaves "5" and "x=" leaves an empty value.
      if (item.compare(0, key.size(), key) != 0) continue;
      *value = item.substr(key.size());
    } else {
      if (item != key) continue;
      value->clear();
    }
    return &option;
  }
  return nullptr;
}

// One item through the table, and through the kinds of its entry's value.
static bool options_take(const std::string& item, std::span<const LinkOption> table, std::string* why) {
  std::string value;
  const LinkOption* option = link_option_of(item, table, &value);
  if (option == nullptr) return false;
  // The value becomes the item looked up in the nested table; this entry's own take is not called.
  if (!option->kinds.empty()) return options_take(value, option->kinds, why);
  return option->take(value, why);
}

bool link_read_options(const char* name, const std::string& options, std::span<const LinkOption> table,
                       std::string* why) {
  // Otherwise link_split would yield one empty item to look up.
  if (options.empty()) return true;
  if (table.empty()) {
    *why = std::string("-link ") + name + " takes no options";
    return false;
  }
  for (const std::string& item : link_split(options, ',')) {
    // Fresh for each item; still empty after a failure, it selects the "unknown option" message.
    std::string refusal;
    if (options_take(item, table, &refusal)) continue;
    *why = refusal.empty() ? "unknown option \"" + item + "\" of -link " + name : refusal;
    // Items before the refused one have already been taken; nothing here undoes them.
    return false;
  }
  return true;
}
