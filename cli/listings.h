#pragma once
// The listings both modes answer without a command word: --list-types (and
// `wirelark types`) and --list-ports, as text or as one JSON object.

// `wirelark types` and `wirelark --list-types`: the marking table on standard
// output (output_finish says whether it arrived), or its rows as one JSON
// object.
int cli_list_types(bool json = false);
// `wirelark --list-ports`: a line for each port, or one JSON object.
int cli_list_ports(bool json);
// --json among the words of --list-types or --list-ports: the listing
// answers as one object.
bool cli_listing_json(int argc, char** argv);
