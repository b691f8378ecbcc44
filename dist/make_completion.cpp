// Writes the shell completions the build installs: `make_completion bash`
// or `make_completion zsh`.
#include "cli/completion.h"
#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    const std::string_view shell = argc == 2 ? argv[1] : "";
    if (shell != "bash" && shell != "zsh") {
        std::fputs("usage: make_completion bash|zsh\n", stderr);
        return 2;
    }
    const std::string script = shell == "bash" ? bash_completion() : zsh_completion();
    return std::fwrite(script.data(), 1, script.size(), stdout) == script.size() &&
                   std::fflush(stdout) == 0
               ? 0
               : 1;
}
