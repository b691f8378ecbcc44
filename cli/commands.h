#pragma once
// The handlers the command table names: each runs its command's passes and
// gives its verdict; the exit status.
struct Run;

// What is in the socket, before a command's first pass: -1 to go on, else
// the exit status. whole_read: the command reads the whole chip into its
// file, so the probe also tries the chip's sequential read.
int before_chip(Run& run, bool whole_read);

int do_read(Run& run);
int do_write(Run& run);
int do_verify(Run& run);
int do_erase(Run& run);
int do_blank(Run& run);
int do_dump(Run& run);
int do_diff(Run& run);
int do_probe(Run& run);
int do_types(Run& run);
// cli/store_commands.cpp
int do_pool(Run& run);
int do_records(Run& run);
