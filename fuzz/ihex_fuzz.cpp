// libFuzzer target for the Intel HEX reader. The first byte picks the limit
// and --pad; the rest is the text. Whatever the reader takes must fit the
// limit and come back the same through the writer.
#include "records/image_file.h"
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t control = data[0];
    const size_t limits[] = {128, 256, 512, 1024, 2048, 32768, 16, 2};
    const size_t limit = limits[control & 7];
    const bool pad = (control & 8) != 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    std::vector<uint8_t> out = {0xAB};
    std::string error;
    if (!ihex_parse(text, limit, pad, out, error)) {
        check(!error.empty());
        check(out.size() == 1 && out[0] == 0xAB); // a refusal leaves the image alone
        return 0;
    }
    check(!out.empty() && out.size() <= limit);
    std::vector<uint8_t> back;
    check(ihex_parse(ihex_format(out), limit, false, back, error));
    check(back == out);
    return 0;
}
