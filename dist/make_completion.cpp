// Writes the shell completion the build installs: `make_completion bash`.
#include "cli/completion.h"
#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    if (argc != 2 || std::string_view(argv[1]) != "bash") {
        std::fputs("usage: make_completion bash\n", stderr);
        return 2;
    }
    const std::string script = bash_completion();
    return std::fwrite(script.data(), 1, script.size(), stdout) == script.size() &&
                   std::fflush(stdout) == 0
               ? 0
               : 1;
}
