#include "cli/listings.h"
#include "platform/options.h"
#include "records/exit_status.h"
#include "records/json.h"
#include "state/chips.h"
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

bool cli_listing_json(int argc, char** argv) {
    bool json = false, listing = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        json |= arg == "--json";
        listing |= arg == "--list-types" || arg == "--list-ports";
    }
    return json && listing;
}

int cli_list_types(bool json) {
    if (!json) {
        const std::string table = chip_marking_table();
        std::fwrite(table.data(), 1, table.size(), stdout);
        // Whether it arrived is said at exit.
        return exit_ok;
    }
    // The table's rows for a script: each family's types, sizes, organisations, maker.
    JsonWriter j = json_listing("types");
    j.key("markings").begin_array();
    for (int k = 0; k < chip_marking_count(); ++k) {
        const ChipMarking& m = chip_markings()[k];
        std::vector<int> types;
        for (std::string_view sizes = m.sizes; sizes.size() >= 2;
             sizes.remove_prefix(std::min<size_t>(3, sizes.size())))
            if (int t = chip_type_by_name("93C" + std::string(sizes.substr(0, 2))); t >= 0)
                types.push_back(t);
        j.begin_object();
        j.key("marking").string(std::string(m.prefix) + "xx" + m.letter);
        j.key("types").begin_array();
        for (int t : types) j.string(chip_type(t).name);
        j.end_array();
        j.key("bytes").begin_array();
        for (int t : types) j.integer(chip_type(t).bytes);
        j.end_array();
        j.key("org").begin_array();
        if (m.org != MarkingOrg::x16_only) j.integer(8);
        if (m.org != MarkingOrg::x8_only) j.integer(16);
        j.end_array();
        j.key("maker").string(m.maker);
        j.end_object();
    }
    j.end_array();
    j.end_object();
    std::fputs((j.text() + "\n").c_str(), stdout);
    return exit_ok;
}

int cli_list_ports(bool json) {
    const std::vector<std::string> lines = port_device_list();
    if (!json) {
        for (const std::string& line : lines) std::printf("%s\n", line.c_str());
        return exit_ok;
    }
    JsonWriter j = json_listing("list-ports");
    j.key("ports").begin_array();
    for (const std::string& line : lines) {
        // Each line is the --port value, two spaces, what it is.
        const size_t gap = line.find("  ");
        j.begin_object();
        j.key("port").string(line.substr(0, gap));
        j.key("what").string(gap == line.npos ? "" : line.substr(gap + 2));
        j.end_object();
    }
    j.end_array();
    j.end_object();
    std::fputs((j.text() + "\n").c_str(), stdout);
    return exit_ok;
}
