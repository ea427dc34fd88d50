#include "shell/menu_accelerator.h"

#include <array>
#include <cctype>
#include <optional>
#include <vector>

namespace quillmar::shell {
namespace {

enum class Modifier { Control, Shift, Alt, Super };

struct ModifierName {
  std::string_view name;  // lower case
  Modifier modifier;
};

constexpr std::array MODIFIERS = {
    ModifierName{"ctrl", Modifier::Control},
    ModifierName{"control", Modifier::Control},
    ModifierName{"cmdorctrl", Modifier::Control},
    ModifierName{"commandorcontrol", Modifier::Control},
    ModifierName{"cmdorcontrol", Modifier::Control},
    ModifierName{"commandorctrl", Modifier::Control},
    ModifierName{"shift", Modifier::Shift},
    ModifierName{"alt", Modifier::Alt},
    ModifierName{"option", Modifier::Alt},
    ModifierName{"super", Modifier::Super},
    ModifierName{"cmd", Modifier::Super},
    ModifierName{"command", Modifier::Super},
    ModifierName{"meta", Modifier::Super},
};

struct KeyName {
  std::string_view name;       // lower case, as the page may write it
  std::string_view canonical;  // the launcher's own name of the key
};

constexpr std::array NAMED_KEYS = {
    KeyName{"enter", "Enter"},
    KeyName{"return", "Enter"},
    KeyName{"tab", "Tab"},
    KeyName{"space", "Space"},
    KeyName{"backspace", "Backspace"},
    KeyName{"delete", "Delete"},
    KeyName{"del", "Delete"},
    KeyName{"insert", "Insert"},
    KeyName{"ins", "Insert"},
    KeyName{"escape", "Escape"},
    KeyName{"esc", "Escape"},
    KeyName{"home", "Home"},
    KeyName{"end", "End"},
    KeyName{"pageup", "PageUp"},
    KeyName{"pagedown", "PageDown"},
    KeyName{"up", "Up"},
    KeyName{"down", "Down"},
    KeyName{"left", "Left"},
    KeyName{"right", "Right"},
    KeyName{"arrowup", "Up"},
    KeyName{"arrowdown", "Down"},
    KeyName{"arrowleft", "Left"},
    KeyName{"arrowright", "Right"},
    KeyName{"plus", "Plus"},
    KeyName{"minus", "Minus"},
    KeyName{"printscreen", "PrintScreen"},
    KeyName{"pause", "Pause"},
    KeyName{"numadd", "NumAdd"},
    KeyName{"numsub", "NumSub"},
    KeyName{"nummult", "NumMult"},
    KeyName{"numdiv", "NumDiv"},
    KeyName{"numdec", "NumDec"},
    KeyName{"+", "Plus"},
    KeyName{"-", "Minus"},
    KeyName{"=", "="},
    KeyName{",", ","},
    KeyName{".", "."},
    KeyName{"/", "/"},
    KeyName{"\\", "\\"},
    KeyName{";", ";"},
    KeyName{"'", "'"},
    KeyName{"[", "["},
    KeyName{"]", "]"},
    KeyName{"`", "`"},
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::optional<Modifier> find_modifier(std::string_view token) {
  std::string name = lower(token);
  for (const auto& entry : MODIFIERS) {
    if (entry.name == name) return entry.modifier;
  }
  return std::nullopt;
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::string> find_key(std::string_view token) {
  std::string name = lower(token);
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') return std::string(1, static_cast<char>(name[0] - 'a' + 'A'));
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') return name;
  if (name.size() >= 2 && name[0] == 'f' && all_digits(std::string_view(name).substr(1)) && name.size() <= 3) {
    int number = std::stoi(name.substr(1));
    if (number >= 1 && number <= 24) return "F" + std::to_string(number);
  }
  if (name.size() == 4 && name.starts_with("num") && name[3] >= '0' && name[3] <= '9') {
    return std::string("Num") + name[3];
  }
  for (const auto& entry : NAMED_KEYS) {
    if (entry.name == name) return std::string(entry.canonical);
  }
  return std::nullopt;
}

std::string_view modifier_name(Modifier modifier) {
  switch (modifier) {
    case Modifier::Control:
      return "Control";
    case Modifier::Shift:
      return "Shift";
    case Modifier::Alt:
      return "Alt";
    case Modifier::Super:
      return "Super";
  }
  return "";
}

bool& flag(Accelerator& accelerator, Modifier modifier) {
  switch (modifier) {
    case Modifier::Control:
      return accelerator.control;
    case Modifier::Shift:
      return accelerator.shift;
    case Modifier::Alt:
      return accelerator.alt;
    case Modifier::Super:
      break;
  }
  return accelerator.super;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  const std::string quoted = "\"" + std::string(text.substr(0, MAX_ACCELERATOR_LENGTH)) + "\"";
  auto fail = [&](const std::string& why) { return make_error("invalid accelerator " + quoted + ": " + why); };
  if (text.size() > MAX_ACCELERATOR_LENGTH) {
    return fail("longer than " + std::to_string(MAX_ACCELERATOR_LENGTH) + " characters");
  }
  if (trim(text).empty()) return fail("it is empty");

  // "+" is both the separator and a key: a trailing "++" (or the text "+" alone) is the plus key.
  std::vector<std::string_view> tokens;
  std::string_view rest = trim(text);
  std::optional<std::string_view> plus_key;
  if (rest == "+") {
    plus_key = rest;
    rest = {};
  } else if (rest.ends_with("++")) {
    plus_key = rest.substr(rest.size() - 1);
    rest = trim(rest.substr(0, rest.size() - 2));
    if (rest.empty()) return fail("a name is missing before a \"+\"");
  }
  while (!rest.empty()) {
    auto plus = rest.find('+');
    std::string_view token = trim(rest.substr(0, plus));
    if (token.empty()) return fail("a name is missing before a \"+\"");
    tokens.push_back(token);
    if (plus == std::string_view::npos) break;
    rest = rest.substr(plus + 1);
    if (trim(rest).empty()) return fail("nothing follows the last \"+\"");
  }
  if (plus_key) tokens.push_back(*plus_key);

  Accelerator accelerator;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    auto modifier = find_modifier(tokens[i]);
    if (!modifier) {
      if (find_key(tokens[i])) {
        return fail("\"" + std::string(tokens[i]) + "\" is not a modifier: only one key, written last, is allowed");
      }
      return fail("unknown modifier \"" + std::string(tokens[i]) + "\"");
    }
    bool& set = flag(accelerator, *modifier);
    if (set) return fail(std::string(modifier_name(*modifier)) + " is given twice");
    set = true;
  }
  std::string_view last = tokens.back();
  auto key = find_key(last);
  if (!key) {
    if (find_modifier(last)) return fail("it has no key, only modifiers");
    return fail("unknown key \"" + std::string(last) + "\"");
  }
  accelerator.key = std::move(*key);
  return accelerator;
}

}  // namespace quillmar::shell
