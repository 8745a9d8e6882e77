/*
 * Builds a roff man page from a CLI11 app. The app description becomes NAME and its footer goes
 * through Paragraphs into DESCRIPTION. Each subcommand gets a section with a synopsis and one
 * entry per grouped option or positional. Exit rows and SEE ALSO follow. Every piece of help text
 * passes through QxRoffText, so backslashes, hyphens and leading dots cannot act as roff syntax;
 * options with an empty group are left out.
 */
#include "tools/ManPage.h"

#include <CLI/CLI.hpp>

#include <cctype>

namespace {

// Splits help text into paragraphs: lines that begin with spaces are shown
// as they are (commands to type); other lines join into running text.
std::string Paragraphs(const std::string& text) {
  // para collects running text until a blank line or a literal block flushes it as one .PP, while
  // literal lines go out at once inside .nf/.fi. Looping while start <= size also handles a final
  // line without a newline.
  std::string out, para;
  bool literal = false;
  auto flush = [&] {
    if (!para.empty()) out += ".PP\n" + QxRoffText(para) + "\n";
    para.clear();
  };
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) {
      if (literal) out += ".fi\n";
      literal = false;
      flush();
      continue;
    }
    // A literal line keeps its leading spaces and is never joined with its neighbours.
    if (line[0] == ' ') {
      if (!literal) {
        flush();
        out += ".PP\n.nf\n";
        literal = true;
      }
      out += QxRoffText(line) + "\n";
      continue;
    }
    if (literal) {
      out += ".fi\n";
      literal = false;
    }
    // "Exit status:" starts a paragraph of its own.
    if (line.rfind("Exit status:", 0) == 0) flush();
    // The help points at the manual; the manual points at its own section.
    const std::string self = "(qvf(1), EXIT STATUS)";
    size_t at = line.find(self);
    if (at != std::string::npos) line.replace(at, self.size(), "(see EXIT STATUS)");
    para += (para.empty() ? "" : " ") + line;
  }
  if (literal) out += ".fi\n";
  flush();
  return out;
}

// Short names come first, then long names, comma separated, as in "-p, --password".
std::string OptionNames(const CLI::Option* o) {
  std::string names;
  for (const auto& s : o->get_snames()) names += (names.empty() ? "" : ", ") + std::string("-") + s;
  for (const auto& l : o->get_lnames()) names += (names.empty() ? "" : ", ") + std::string("--") + l;
  return names;
}

// The value an option takes, or "" for a flag: the choices of a set
// ("12|16|32"), else the last word of its long name ("--password-file" FILE).
std::string ValueName(const CLI::Option* o) {
  // A flag takes no items, so it shows no value name.
  if (o->get_items_expected_max() == 0) return "";
  std::string t = o->get_type_name();
  // A type name ending in ":{...}" lists the allowed choices, and the inner list "a,b,c" becomes
  // "a|b|c".
  size_t open = t.find(":{");
  if (open != std::string::npos && t.back() == '}') {
    std::string set = t.substr(open + 2, t.size() - open - 3);
    for (char& c : set)
      if (c == ',') c = '|';
    return set;
  }
  std::string name = o->get_lnames().empty() ? "value" : o->get_lnames()[0];
  // For a name without a hyphen, find_last_of returns npos and npos + 1 wraps to 0, so the whole
  // name is kept. "password-file" gives FILE.
  name = name.substr(name.find_last_of('-') + 1);
  for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// Lists [OPTIONS] when any grouped non-positional option exists, then each grouped positional by
// name, bracketed unless it is required.
std::string Synopsis(const CLI::App* sub) {
  std::string s = ".B qvf " + QxRoffText(sub->get_name()) + "\n";
  bool anyOption = false;
  for (const CLI::Option* o : sub->get_options())
    if (o->nonpositional() && !o->get_group().empty()) anyOption = true;
  std::string args = anyOption ? "[\\fIOPTIONS\\fR]" : "";
  for (const CLI::Option* o : sub->get_options()) {
    if (o->nonpositional() || o->get_group().empty()) continue;
    std::string name = "\\fI" + QxRoffText(o->get_name(true)) + "\\fR";
    args += (args.empty() ? "" : " ") + (o->get_required() ? name : "[" + name + "]");
  }
  if (!args.empty()) s += args + "\n";
  return s;
}

}  // namespace

// Turns backslash into \e and hyphen into \-, and puts \& before a leading dot or apostrophe so
// the line is not read as a request.
std::string QxRoffText(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string QxManPage(const CLI::App& app, const std::vector<QxExitRow>& exitRows) {
  std::string version = "qvf";
  std::string m;
  m += ".\\\" Made by 'qvf --man' from the tool's own help texts; edit those, not this file.\n";
  m += ".TH QVF 1 \"\" \"" + version + "\" \"User Commands\"\n";
  m += ".nh\n";  // no hyphenation: options and names stay whole
  m += ".SH NAME\n";
  std::string desc = app.get_description();
  const std::string lead = "qvf - ";
  // Strips a leading "qvf - " so the NAME line does not repeat the command name.
  if (desc.rfind(lead, 0) == 0) desc = desc.substr(lead.size());
  m += "qvf \\- " + QxRoffText(desc) + "\n";
  m += ".SH SYNOPSIS\n";
  m += ".B qvf\n\\fICOMMAND\\fR [\\fIOPTIONS\\fR] [\\fIARGUMENTS\\fR]\n.br\n";
  m += ".B qvf help\n[\\fICOMMAND\\fR]\n.br\n";
  m += ".B qvf\n\\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR\n";
  m += ".SH DESCRIPTION\n";
  m += ".B qvf\nworks on encrypted media from a shell: it makes them, shows what they hold, copies files in and "
       "out, and changes passwords. Each command below opens the medium, asks for its password when it needs "
       "one, and closes it again.\n";
  m += Paragraphs(app.get_footer());
  m += ".SH COMMANDS\n";
  // The predicate accepts every subcommand, so all of them appear in the order returned.
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    m += ".SS \"" + QxRoffText(sub->get_name()) + "\"\n";
    m += Synopsis(sub);
    // A period is appended to each description.
    m += ".PP\n" + QxRoffText(sub->get_description()) + ".\n";
    for (const CLI::Option* o : sub->get_options()) {
      // Options without a group are skipped here, as they are in the synopsis.
      if (o->get_group().empty()) continue;
      if (!o->nonpositional()) {
        m += ".TP\n.I " + QxRoffText(o->get_name(true)) + "\n" + QxRoffText(o->get_description()) + "\n";
        continue;
      }
      m += ".TP\n\\fB" + QxRoffText(OptionNames(o)) + "\\fR";
      std::string value = ValueName(o);
      if (!value.empty()) m += " \\fI" + QxRoffText(value) + "\\fR";
      m += "\n" + QxRoffText(o->get_description()) + "\n";
    }
    m += Paragraphs(sub->get_footer());
  }
  m += ".SH EXIT STATUS\n";
  m += "One table for every command; each command's list names the statuses it gives. Every status other than 0 "
       "comes with one line on standard error, \\(lqqvf: ...\\(rq, that says why.\n";
  for (const auto& row : exitRows) m += ".TP\n.B " + std::to_string(row.first) + "\n" + QxRoffText(row.second) + "\n";
  m += ".SH SEE ALSO\n";
  m += ".BR mcopy (1),\n.BR mdir (1),\n.BR fsck.fat (8),\n.BR fusermount3 (1)\n";
  return m;
}
