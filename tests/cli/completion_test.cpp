// The completion offers what the parsers take, and nothing they refuse.
#include "cli/command_line.h"
#include "cli/completion.h"
#include "cli/options.h"
#include "tests/support/command_line_run.h"
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
bool has(const std::vector<std::string>& words, const std::string& word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

CliResult parse_command(std::vector<std::string> args) {
    return run_captured(std::move(args), [](int argc, char** argv) {
        CliOptions o;
        return parse_command_line(argc, argv, o);
    });
}

CliResult parse_screen(std::vector<std::string> args) {
    return run_captured(std::move(args), [](int argc, char** argv) {
        PlatformOptions o;
        return parse_platform_options(argc, argv, o);
    });
}

const OptionRow& row_of(std::string_view name) {
    for (const OptionRow& r : option_rows())
        if (name == r.name) return r;
    ADD_FAILURE() << "no option " << name;
    return option_rows().front();
}

// The word as typed: a value option gets one, whatever it is.
std::string typed(const OptionRow& r, const std::string& word) {
    return r.takes_value && word.substr(0, 2) == "--" ? word + "x" : word;
}

TEST(Completion, EachCommandOffersTheOptionsItTakes) {
    for (const CommandInfo& c : cli_commands()) {
        const std::vector<std::string> offered = command_option_words(c);
        for (const OptionRow& r : option_rows()) {
            for (std::string word : option_words(r)) {
                std::vector<std::string> args = {c.name, typed(r, word)};
                if (r.takes_value && word.size() == 2) args.push_back("x");
                const CliResult p = parse_command(args);
                const std::string name = word.substr(0, word.find('='));
                const bool refused =
                    p.err.find("unknown option '" + name + "'") != std::string::npos ||
                    p.err.find(" takes no " + std::string(r.name)) != std::string::npos;
                // Taken, but of no use there: the help does not list it.
                const bool useless = p.err.find(name + " has no use") != std::string::npos ||
                                     (r.group == OptionGroup::port && c.chip == ChipUse::none);
                EXPECT_EQ(has(offered, word), !refused && !useless)
                    << c.name << " " << word << ": " << p.err;
            }
        }
    }
}

TEST(Completion, TheFullScreenOptionsAreTheParsers) {
    const std::vector<std::string> offered = screen_option_words();
    // What the parser answers itself (--list-ports would look for adapters).
    for (const char* word : {"-h", "--help", "-V", "--version", "--list-ports", "--list-types"})
        EXPECT_TRUE(has(offered, word)) << word;
    for (const OptionRow& r : option_rows()) {
        if (!r.set) continue;
        for (const std::string& word : option_words(r)) {
            std::vector<std::string> args = {typed(r, word)};
            if (r.takes_value && word.size() == 2) args.push_back("x");
            const CliResult p = parse_screen(args);
            const bool refused = p.err.find("unknown option") != std::string::npos;
            EXPECT_EQ(has(offered, word), !refused) << word << ": " << p.err;
        }
    }
}

TEST(Completion, ValueWordsAreTakenByTheirOption) {
    // An option whose words must be there, and one of them.
    const struct {
        const char* option;
        const char* word;
    } expected[] = {
        {"--port", "ftdi"},
        {"--port", "ch341a"},
        {"--type", "93LC46B"},
        {"--type", "AT93C86A"},
        {"--part", "93C86"},
        {"--org", "16"},
        {"--byte-order", "high-first"},
        {"--format", "ihex"},
        {"--serial-format", "bcd"},
        {"--serial-format", "dec"},
        {"--serial-format", "hex"},
        {"--serial-format", "mac"},
    };
    for (const auto& e : expected)
        EXPECT_TRUE(has(option_value_words(row_of(e.option)).words, e.word))
            << e.option << " " << e.word;
    EXPECT_EQ(option_value_words(row_of("--port")).globs,
              std::vector<std::string>{"/dev/parport[0-9]*"});
    for (const char* file : {"--log", "--chip-file", "--socket-file", "--trace", "--backup",
                             "--serial-file", "--records"})
        EXPECT_TRUE(option_value_words(row_of(file)).files) << file;
    EXPECT_FALSE(option_value_words(row_of("--reads")).files);

    // Every word offered for a value is one its option takes.
    for (const OptionRow& r : option_rows()) {
        if (!r.takes_value) continue;
        for (const std::string& word : option_value_words(r).words) {
            const std::string arg = std::string(r.name) + "=" + word;
            const CliResult p =
                r.group == OptionGroup::port ? parse_screen({arg}) : parse_command({"write", arg});
            EXPECT_EQ(p.err.find(std::string(r.name) + ":"), std::string::npos) << arg << p.err;
        }
    }
}

TEST(Completion, TheScriptNamesEveryCommandAndOption) {
    const std::string script = bash_completion();
    std::string commands = "_wirelark_commands='";
    for (const CommandInfo& c : cli_commands()) {
        commands += std::string(c.name) + (&c == &cli_commands().back() ? "'" : " ");
        EXPECT_NE(script.find("\n    " + std::string(c.name) + ") options='"), std::string::npos)
            << c.name;
    }
    EXPECT_NE(script.find(commands), std::string::npos) << script;
    EXPECT_NE(script.find("complete -F _wirelark wirelark\n"), std::string::npos);

    // zsh's: a case a command, holding an _arguments word for each of its options.
    const std::string zsh = zsh_completion();
    EXPECT_EQ(zsh.rfind("#compdef wirelark\n", 0), 0u);
    for (const CommandInfo& c : cli_commands()) {
        const size_t from = zsh.find("\n" + std::string(c.name) + ")\n");
        ASSERT_NE(from, std::string::npos) << c.name;
        const std::string block = zsh.substr(from, zsh.find(";;", from) - from);
        EXPECT_NE(zsh.find("'" + std::string(c.name) + ":"), std::string::npos) << c.name;
        // An option's word starts the quoted word, or follows the options it excludes: '(-t
        // --type)-t+.
        for (const std::string& word : command_option_words(c))
            EXPECT_TRUE(block.find("'" + word) != std::string::npos ||
                        block.find(")" + word) != std::string::npos)
                << c.name << " " << word;
    }
}
} // namespace
