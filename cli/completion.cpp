/*
 * Builds the bash and zsh completion scripts as text from the program's own command and option
 * tables, so the shells offer what the parser's tables list. option_value_words() decides what can
 * follow an option, first from a small table of known values and then from the placeholder in the
 * option's help. Both generators use that answer. For bash it becomes shell functions holding word
 * lists, which a fixed completion function reads; for zsh it becomes _arguments specifications,
 * one set for each command.
 */
#include "cli/completion.h"
#include "platform/adapters/adapters.h"
#include "production/serial_number.h"
#include "state/chips.h"
#include <algorithm>
#include <set>
#include <sstream>

namespace {
// Empty pieces are dropped, so repeated separators do no harm: "8||16" gives "8" and "16". Blank
// lines vanish in the same way when help text is split.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = text.find(separator, start)) != text.npos; start = end + 1)
        if (end > start) parts.emplace_back(text.substr(start, end - start));
    // The loop stops at the last separator, so the piece after it is added here.
    if (start < text.size()) parts.emplace_back(text.substr(start));
    return parts;
}

// The simulator is put first by hand, as it is a word for --port alongside the adapter names.
std::vector<std::string> port_words() {
    std::vector<std::string> words = {"sim"};
    for (const std::string& name : adapter_names()) words.push_back(name);
    return words;
}

std::vector<std::string> type_words() {
    std::vector<std::string> words;
    for (const ChipType& t : chip_types) words.emplace_back(t.name);
    return words;
}

// Every format the serial number's parser takes, from its own names.
std::vector<std::string> serial_format_words() {
    std::vector<std::string> words;
    // Steps through the enum's values, so it relies on bin being the first, mac the last and no
    // gaps between them. A format added outside that range would not be offered.
    for (int f = int(SerialFormat::bin); f <= int(SerialFormat::mac); ++f)
        words.emplace_back(serial_format_name(SerialFormat(f)));
    return words;
}

// Every part number the catalogue knows, as printed on the chip.
std::vector<std::string> marking_words() {
    // The set removes part numbers that several rows produce and returns them sorted.
    std::set<std::string> words;
    for (int m = 0; m < chip_marking_count(); ++m) {
        const ChipMarking& row = chip_markings()[m];
        // One row stands for several parts: a prefix "93C", sizes "46 56" and letter "A" would
        // give 93C46A and 93C56A.
        for (const std::string& size : split(row.sizes, ' '))
            words.insert(row.prefix + size + row.letter);
    }
    return {words.begin(), words.end()};
}

// The values whose words the help does not show as A|B.
struct KnownValues {
    // Compared with the option's long name in full, so a renamed option must be renamed here too
    // or it falls back to its help text.
    const char* option;
    // Takes precedence over the fixed words; a function is used where the list comes from another
    // table or from the machine.
    std::vector<std::string> (*words)();
    const char* fixed; // words separated by spaces
    // A pattern that is expanded when the user completes, not when the script is made.
    const char* glob;
    bool files;
};
// A row here wins over the placeholder in the help text.
const KnownValues known_values[] = {
    {"--port", port_words, nullptr, "/dev/parport[0-9]*", false},
    {"--type", marking_words, nullptr, nullptr, false},
    {"--part", type_words, nullptr, nullptr, false},
    {"--byte-order", nullptr, "low-first high-first", nullptr, false},
    {"--format", nullptr, "raw ihex", nullptr, false},
    {"--serial-format", serial_format_words, nullptr, nullptr, false},
    // A database file, or a server's URL.
    {"--records", nullptr, nullptr, nullptr, true},
};

// "8|16" from "  --org=8|16   the organisation ...".
std::string placeholder(const OptionRow& row) {
    // The name with its "=" is searched for, so a mention of the option without a value is passed
    // over.
    const std::string head = std::string(row.name) + "=";
    const size_t at = row.help.find(head);
    if (at == std::string::npos) return "";
    const size_t from = at + head.size();
    // The placeholder ends at the first space or newline. If there is none, the length is huge and
    // substr() stops at the end of the text.
    return row.help.substr(from, row.help.find_first_of(" \n", from) - from);
}

// Makes one single-quoted shell word. A quote inside cannot be escaped there, so it closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The whole list becomes one quoted string that the shell splits at spaces later, so no word in it
// may contain a space.
std::string joined(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
    return quoted(s);
}

// Its operands are image files, read or written (pool's are words of its own).
bool takes_files(const CommandInfo& c) { return c.inputs > 0 || c.writes_file; }

// "--port | --type | -t" as a case pattern.
std::string pattern(const OptionRow& row) {
    // Without a short name the long name stands alone. The spaces around the bar are allowed in a
    // shell case pattern.
    return std::string(row.name) + (row.short_name ? std::string(" | -") + row.short_name : "");
}

// The completion function: the functions above give it the tables' words.
constexpr const char* completer = R"(
_wirelark() {
    local cur=${COMP_WORDS[COMP_CWORD]} n=$COMP_CWORD option='' prefix='' i w
    local options='' words='' globs='' files=''
    COMPREPLY=()
    # Bash breaks --port=sim into three words at the '=' (COMP_WORDBREAKS).
    if [[ $cur == = ]]; then
        option=${COMP_WORDS[n - 1]} cur=''
    elif ((n > 2)) && [[ ${COMP_WORDS[n - 1]} == = ]]; then
        option=${COMP_WORDS[n - 2]}
    elif [[ $cur == --*=* ]]; then
        option=${cur%%=*} prefix=${cur%%=*}= cur=${cur#*=}
    elif ((n > 1)) && _wirelark_takes_value "${COMP_WORDS[n - 1]}"; then
        option=${COMP_WORDS[n - 1]}
    fi
    if [[ -n $option ]]; then
        _wirelark_value "$option"
    elif ((n == 1)); then
        if [[ $cur == -* ]]; then options=$_wirelark_screen_options; else words=$_wirelark_commands; fi
    elif _wirelark_command "${COMP_WORDS[1]}"; then
        # After "--" every word is a file name; before it a word from '-' on is an option.
        for ((i = 2; i < n; i++)); do
            if [[ ${COMP_WORDS[i]} == -- ]]; then
                options=''
                break
            fi
        done
        [[ $cur == -* && -n $options ]] && files=''
    elif [[ $cur == -* ]]; then
        options=$_wirelark_screen_options
    fi
    [[ $cur == -* ]] && words+=" $options"
    mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
    read -ra globs <<<"$globs"
    for i in "${globs[@]}"; do
        while IFS= read -r w; do
            [[ $w == "$cur"* ]] && COMPREPLY+=("$w")
        done < <(compgen -G "$i")
    done
    if [[ -n $files ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -f -- "$cur")
    fi
    [[ -n $prefix ]] && COMPREPLY=("${COMPREPLY[@]/#/$prefix}")
    [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
    return 0
}
complete -F _wirelark wirelark
)";
} // namespace

// Gives words, glob patterns or a wish for file names; all three empty means there is nothing to
// offer.
ValueWords option_value_words(const OptionRow& row) {
    ValueWords v;
    for (const KnownValues& k : known_values) {
        if (row.name != std::string_view(k.option)) continue;
        // With neither a function nor fixed words, as for --records, the list stays empty and only
        // the files flag counts.
        v.words = k.words ? k.words() : k.fixed ? split(k.fixed, ' ') : v.words;
        if (k.glob) v.globs.emplace_back(k.glob);
        v.files = k.files;
        return v;
    }
    // For options not in the table, a placeholder such as 8|16 is split into its words, while one
    // containing FILE asks for file names. Others, such as a plain number, offer nothing.
    const std::string shown = placeholder(row);
    if (shown.find('|') != std::string::npos)
        v.words = split(shown, '|');
    else
        v.files = shown.find("FILE") != std::string::npos;
    return v;
}

std::vector<std::string> option_words(const OptionRow& row) {
    std::vector<std::string> words;
    if (row.short_name) words.push_back(std::string("-") + row.short_name);
    // The trailing "=" is also a signal to the bash function, which then adds no space, so the
    // value can be typed straight on.
    words.push_back(std::string(row.name) + (row.takes_value ? "=" : ""));
    return words;
}

// The options valid without a command word. zsh_completion() picks its rows by the same three
// tests, so a change to one belongs in the other.
std::vector<std::string> screen_option_words() {
    std::vector<std::string> words;
    for (const OptionRow& r : option_rows())
        if (r.group == OptionGroup::port || r.group == OptionGroup::full_screen ||
            r.name == std::string_view("--help"))
            for (const std::string& w : option_words(r)) words.push_back(w);
    return words;
}

std::vector<std::string> command_option_words(const CommandInfo& c) {
    std::vector<std::string> words;
    for (const OptionRow* r : command_options(c))
        for (const std::string& w : option_words(*r)) words.push_back(w);
    return words;
}

namespace {
// Brackets and colons mark the parts of an _arguments specification, so in plain text they need a
// backslash, as does the backslash itself.
std::string zsh_escaped(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (c == '[' || c == ']' || c == '\\' || c == ':') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// What zsh shows beside an option: its help's first sentence, or for an
// option of several forms (--port=sim, --port=DEVICE ...) the forms.
std::string summary(const OptionRow& row, const std::string& help) {
    // The two spaces are the indent of an option's line in the help, so a mention further inside
    // the text does not match.
    const std::string head = "  " + std::string(row.name) + "=";
    std::string forms, text;
    for (const std::string& line : split(help, '\n')) {
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        // Exactly two spaces of indent mark a line that starts an option; deeper lines continue a
        // description.
        if (start == 2) {
            // Collects the value of each form: lines starting --port=sim and --port=DEVICE give
            // "sim | DEVICE".
            if (line.compare(0, head.size(), head) == 0)
                forms += (forms.empty() ? "" : " | ") +
                         line.substr(head.size(), line.find(' ', head.size()) - head.size());
            // Two or more spaces separate the option from its description. Only the first
            // description found is kept, and a line without one leaves the text to a later line.
            const size_t gap = line.find("  ", start);
            if (!text.empty() || gap == std::string::npos) continue;
            text = line.substr(line.find_first_not_of(' ', gap));
        } else if (!text.empty()) {
            text += " " + line.substr(start);
        }
    }
    // A bar between spaces is only there if two or more forms were collected; a single form falls
    // through to the description.
    if (forms.find(" | ") != std::string::npos) return zsh_escaped(forms);
    // Without a "; " the search gives npos and the whole text is kept.
    text = text.substr(0, text.find("; "));
    constexpr size_t most = 72;
    // Cuts at the last space at or before index 72, so no word is broken.
    if (text.size() > most) text = text.substr(0, text.rfind(' ', most)) + " ...";
    // A remark in brackets cut short goes whole, and a lone word it explained.
    if (std::count(text.begin(), text.end(), '(') > std::count(text.begin(), text.end(), ')')) {
        // Either cut above can leave a bracket open. Dropping everything from the last " (" also
        // removes the " ..." added before.
        text = text.substr(0, text.rfind(" ("));
        // For instance, "Byte order: low (the first ..." first becomes "Byte order: low" and then
        // "Byte order", as a single word after the colon means little without its remark.
        const size_t colon = text.rfind(": ");
        if (colon != std::string::npos && text.find(' ', colon + 2) == std::string::npos)
            text = text.substr(0, colon);
    }
    return zsh_escaped(text);
}

// What completes the value of an option in zsh: a list, names found when
// completing, file names, or nothing to offer.
std::string zsh_action(const OptionRow& row) {
    const ValueWords v = option_value_words(row);
    // File names come first, so words or globs given together with the files flag would not be
    // used.
    if (v.files) return "_files";
    if (v.globs.empty()) {
        // A single space tells _arguments that a value is needed but that there are no matches to
        // show.
        if (v.words.empty()) return " ";
        std::string list;
        for (const std::string& w : v.words) list += (list.empty() ? "" : " ") + w;
        return "(" + list + ")";
    }
    std::string add = "{compadd --";
    for (const std::string& w : v.words) add += " " + w;
    // The (N) qualifier makes a pattern without matches expand to nothing; otherwise zsh would
    // report an error when no such device exists.
    for (const std::string& g : v.globs) add += " " + g + "(N)";
    return add + "}";
}

// The _arguments words of one option: "--port=[...]:port:(sim ...)".
std::vector<std::string> zsh_option_words(const OptionRow& row, const std::string& type_help) {
    // An option with empty help has text that depends on the command, so the caller's type_help
    // takes its place.
    const std::string about = summary(row, row.help.empty() ? type_help : row.help);
    // Adding 2 to the name skips its leading dashes, so --port is described as "port".
    const std::string value =
        row.takes_value ? std::string(":") + (row.name + 2) + ":" + zsh_action(row) : "";
    // The list in brackets makes zsh stop offering both spellings once either is on the line.
    const std::string exclusive =
        row.short_name ? std::string("(-") + row.short_name + " " + row.name + ")" : "";
    const std::string shown = about.empty() ? "" : "[" + about + "]";
    std::vector<std::string> words;
    // After a short option "+" allows the value in the same word or the next; after a long one "="
    // allows it behind the equals sign or in the next word.
    if (row.short_name)
        words.push_back(exclusive + "-" + row.short_name + (row.takes_value ? "+" : "") + shown +
                        value);
    words.push_back(exclusive + row.name + (row.takes_value ? "=" : "") + shown + value);
    return words;
}

void zsh_arguments(std::ostringstream& s, const std::vector<const OptionRow*>& rows,
                   const std::string& type_help, bool files) {
    // -S ends option completion after "--", and the lone colon separates the settings of
    // _arguments from the specifications that follow.
    s << "_arguments -S :";
    // Each specification is quoted as a whole, since it holds spaces, brackets and perhaps quotes
    // from the help text.
    for (const OptionRow* r : rows)
        for (const std::string& word : zsh_option_words(*r, type_help))
            s << " \\\n        " << quoted(word);
    if (files) s << " \\\n        '*:file:_files'";
    s << "\n";
}
} // namespace

// The script first completes the command word, then branches on it to one _arguments call per
// command, with the full-screen options as the default.
std::string zsh_completion() {
    std::ostringstream s;
    // zsh looks for the #compdef tag on the first line, so nothing may be written before it.
    s << "#compdef wirelark\n"
         "# zsh completion for wirelark, made when the program is built from its\n"
         "# command and option tables.\n\n";
    // Holds pointers that are used after the loop, so the rows must outlive it.
    std::vector<const OptionRow*> screen;
    for (const OptionRow& r : option_rows())
        if (r.group == OptionGroup::port || r.group == OptionGroup::full_screen ||
            r.name == std::string_view("--help"))
            screen.push_back(&r);
    s << "local -a commands=(";
    // _describe takes the text before the colon as the word to insert and the rest as its
    // description.
    for (const CommandInfo& c : cli_commands())
        s << "\n    " << quoted(std::string(c.name) + ":" + c.summary);
    s << "\n)\n";
    // Word 1 is the program in zsh, so position 2 is the command. A word starting with "-" goes on
    // to the options instead.
    s << "if ((CURRENT == 2)) && [[ $PREFIX != -* ]]; then\n"
         "    _describe -t commands command commands\n"
         "    return\n"
         "fi\n";
    s << "local command=$words[2]\n";
    s << "case $command in\n";
    for (const CommandInfo& c : cli_commands()) {
        // Drops the program's name and moves the position to match, so _arguments sees the command
        // in its place and counts operands from the word after it.
        s << c.name << ")\n    shift words\n    ((CURRENT--))\n    ";
        zsh_arguments(s, command_options(c), c.type_help, takes_files(c));
        s << "    ;;\n";
    }
    s << "*)\n    ";
    // Reached for a word that is no command, usually an option; no file names are offered here.
    zsh_arguments(s, screen, "", false);
    s << "    ;;\nesac\n";
    return s.str();
}

// Writes the word lists and three helper functions, then the fixed function that calls them. The
// names written here must stay the same as those used in completer.
std::string bash_completion() {
    std::ostringstream s;
    s << "# bash completion for wirelark, made when the program is built from its\n"
         "# command and option tables.\n\n";
    std::vector<std::string> commands;
    for (const CommandInfo& c : cli_commands()) commands.emplace_back(c.name);
    s << "_wirelark_commands=" << joined(commands) << "\n";
    s << "_wirelark_screen_options=" << joined(screen_option_words()) << "\n\n";

    // One case pattern for all options with a value. The completion function asks it whether the
    // word before the cursor expects one.
    std::string taking;
    for (const OptionRow& r : option_rows())
        if (r.takes_value) taking += (taking.empty() ? "" : " | ") + pattern(r);
    s << "_wirelark_takes_value() {\n    case $1 in\n    " << taking
      << ") return 0 ;;\n    esac\n    return 1\n}\n\n";

    s << "# The words of option $1's value: words, globs (names found now), files.\n";
    // The function assigns words, globs and files without declaring them: bash lets it see the
    // local variables of its caller _wirelark, which is how the result gets back.
    s << "_wirelark_value() {\n    case $1 in\n";
    for (const OptionRow& r : option_rows()) {
        if (!r.takes_value) continue;
        const ValueWords v = option_value_words(r);
        // An option with nothing to suggest gets no branch, so the caller's lists stay empty and
        // nothing is offered.
        if (v.words.empty() && v.globs.empty() && !v.files) continue;
        s << "    " << pattern(r) << ")";
        if (!v.words.empty()) s << " words=" << joined(v.words);
        if (!v.globs.empty()) s << " globs=" << joined(v.globs);
        if (v.files) s << " files=1";
        s << " ;;\n";
    }
    s << "    esac\n}\n\n";

    s << "# The options of command $1, and files when it takes file names.\n";
    s << "_wirelark_command() {\n    case $1 in\n";
    // The assignments also leave a status of 0, which the caller takes as "this is a command".
    for (const CommandInfo& c : cli_commands()) {
        s << "    " << c.name << ") options=" << joined(command_option_words(c));
        if (takes_files(c)) s << " files=1";
        s << " ;;\n";
    }
    // The failure status sends the caller on to its last branch, which offers the full-screen
    // options for a word starting with "-".
    s << "    *) return 1 ;;\n    esac\n}\n";
    s << completer;
    return s.str();
}
