#include "cli/reads.h"
#include <algorithm>
#include <cstddef>

ReadsCompared compare_reads(const std::vector<std::vector<uint8_t>>& reads, bool majority,
                            bool bytes) {
    ReadsCompared out;
    if (reads.empty()) return out;
    out.image = reads[0];
    const size_t per = bytes ? 1 : 2;
    const size_t words = reads[0].size() / per;
    auto value = [&](const std::vector<uint8_t>& read, size_t w) {
        return bytes ? uint16_t(read[w]) : uint16_t(read[2 * w] | read[2 * w + 1] << 8);
    };
    for (size_t w = 0; w < words; ++w) {
        std::vector<uint16_t> row{uint16_t(w)};
        for (const auto& read : reads) row.push_back(value(read, w));
        if (std::all_of(row.begin() + 1, row.end(), [&](uint16_t v) { return v == row[1]; }))
            continue;
        if (majority) {
            // More than half, not merely the most: with two values tied, or
            // a scatter of values, no read can be trusted over the others.
            bool found = false;
            for (size_t k = 1; k < row.size() && !found; ++k) {
                const auto agree = size_t(std::count(row.begin() + 1, row.end(), row[k]));
                if (2 * agree <= reads.size()) continue;
                out.image[per * w] = uint8_t(row[k]);
                if (!bytes) out.image[2 * w + 1] = uint8_t(row[k] >> 8);
                found = true;
            }
            if (!found) out.no_majority.push_back(uint16_t(w));
        }
        out.unstable.push_back(std::move(row));
    }
    return out;
}
